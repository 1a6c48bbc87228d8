/*
 * Listens for clients, runs a coroutine for each connection it starts and winds them all down on a
 * stop. The map server.connections links the parts: start_connection adds an entry,
 * finish_connection removes it when the coroutine ends, and begin_stop closes whatever is listed,
 * then polls until the map is empty. A mutex guards the map, while each socket has its own strand.
 * open_acceptor must succeed before accept_connections runs.
 */
#include "server.hpp"

#include "session.hpp"

#include <exception>
#include <iostream>

namespace stand_in {

namespace {

using namespace std::chrono_literals;

// How long a stop waits for connections to finish before it stops the loop outright.
constexpr auto STOP_GRACE = 3s;
constexpr auto STOP_POLL = 10ms;
// How long accepting pauses after it failed for want of descriptors or memory.
constexpr auto ACCEPT_BACKOFF = 50ms;

// Runs when the connection's coroutine ends, normally or by an exception. A std::exception is
// printed and goes no further, so one broken connection does not end the loop.
void finish_connection(Server& server, const std::shared_ptr<Connection>& connection,
                       const std::exception_ptr& failure) {
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            std::cerr << "tps_stand_in_node: connection " << connection->id << ": " << error.what()
                      << std::endl;
        }
    }
    close_socket(*connection);
    connection->timer.cancel();
    if (!connection->control) {
        server.stats.connections_open.fetch_sub(1);
    }
    // Removed last, because wait_for_connections takes an empty map to mean that the connections
    // are finished.
    const std::lock_guard lock(server.connections_mutex);
    server.connections.erase(connection->id);
}

void start_connection(Server& server, tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket));
    connection->id = server.next_connection.fetch_add(1);
    count_connection_opened(server.stats);
    {
        // Listed before the coroutine starts: on another thread it could finish first, and its
        // erase would miss the entry, leaving a stop to wait out the whole grace time.
        const std::lock_guard lock(server.connections_mutex);
        server.connections.emplace(connection->id, connection);
    }
    net::co_spawn(connection->socket.get_executor(), serve_connection(server, connection),
                  [&server, connection](const std::exception_ptr& failure) {
                      finish_connection(server, connection, failure);
                  });
}

// Polls until every connection has finished or the grace time is over.
void wait_for_connections(Server& server, net::io_context& io_context,
                          const std::shared_ptr<net::steady_timer>& timer,
                          std::chrono::steady_clock::time_point deadline,
                          std::function<void()> done) {
    {
        const std::lock_guard lock(server.connections_mutex);
        if (server.connections.empty()) {
            // Runs with connections_mutex held, so done must not lock it.
            done();
            return;
        }
    }
    // Past the deadline the loop is stopped with work still pending, and done is not called.
    if (std::chrono::steady_clock::now() >= deadline) {
        io_context.stop();
        return;
    }
    timer->expires_after(STOP_POLL);
    // The handler owns the timer it waits on, which keeps the timer alive from one poll to the
    // next.
    timer->async_wait([&server, &io_context, timer, deadline,
                       done = std::move(done)](const boost::system::error_code&) mutable {
        wait_for_connections(server, io_context, timer, deadline, std::move(done));
    });
}

}  // namespace

std::string open_acceptor(tcp::acceptor& acceptor, const std::string& address, std::uint16_t port) {
    boost::system::error_code ec;
    const net::ip::address ip = net::ip::make_address(address, ec);
    if (ec) {
        return "invalid address \"" + address + "\": " + ec.message();
    }
    const tcp::endpoint endpoint(ip, port);
    // Each step runs only if the one before succeeded, so ec still holds the first failure at the
    // end.
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // Lets a restarted node reuse its port while old connections linger in TIME_WAIT; on
        // Linux it still refuses a port another socket is listening on.
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
    }
    return {};
}

net::awaitable<void> accept_connections(Server& server, net::io_context& io_context,
                                        tcp::acceptor& acceptor) {
    net::steady_timer backoff(io_context);
    while (!server.stopping.load()) {
        // The strand becomes the socket's executor, which start_connection and begin_stop reuse to
        // keep one connection's handlers from overlapping.
        tcp::socket socket(net::make_strand(io_context));
        const auto [ec] = co_await acceptor.async_accept(socket, USE_TUPLE);
        // An accept can succeed just as a stop begins; that socket is dropped here and closed by
        // its destructor.
        if (server.stopping.load() || ec == net::error::operation_aborted) {
            break;
        }
        if (ec) {
            // Out of descriptors or memory: pause instead of spinning; the client waits in the
            // backlog meanwhile.
            backoff.expires_after(ACCEPT_BACKOFF);
            co_await backoff.async_wait(USE_TUPLE);
            continue;
        }
        start_connection(server, std::move(socket));
    }
}

void begin_stop(Server& server, net::io_context& io_context, tcp::acceptor& acceptor,
                std::function<void()> done) {
    if (server.stopping.exchange(true)) {
        return;
    }
    boost::system::error_code ignored;
    acceptor.close(ignored);
    {
        const std::lock_guard lock(server.connections_mutex);
        for (const auto& entry : server.connections) {
            const std::shared_ptr<Connection>& connection = entry.second;
            // Posted to the strand so that closing does not overlap the coroutine's own use of the
            // socket. Cancelling the timer wakes a coroutine waiting on it.
            net::post(connection->socket.get_executor(), [connection] {
                boost::system::error_code ignored_error;
                connection->socket.shutdown(tcp::socket::shutdown_both, ignored_error);
                close_socket(*connection);
                connection->timer.cancel();
            });
        }
    }
    // The deadline is fixed once: polling every 10 ms for 3 s makes about 300 checks at most.
    wait_for_connections(server, io_context, std::make_shared<net::steady_timer>(io_context),
                         std::chrono::steady_clock::now() + STOP_GRACE, std::move(done));
}

}  // namespace stand_in
