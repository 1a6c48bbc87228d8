/*
 * Ends connections and waits on them, as coroutines that share the connection's one socket and one
 * timer. A graceful close stops sending first, then reads and discards input until the client
 * finishes, the timer closes the socket or the byte limit is reached. An abrupt close skips all of
 * that. The two waits use reads or readability only to notice that the client has left, and hand
 * no input on.
 */
#include "connection_io.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>
#include <variant>

namespace stand_in {
namespace {

using namespace std::chrono_literals;

// How long, and how much, a closing connection keeps reading what the client still sends.
constexpr auto LINGER_TIME = 2s;
constexpr std::size_t LINGER_BYTES = std::size_t{16} * 1024 * 1024;

}  // namespace

net::awaitable<void> close_gracefully(Connection& connection) {
    boost::system::error_code ec;
    connection.socket.shutdown(tcp::socket::shutdown_send, ec);
    if (!ec) {
        // A client that keeps sending is cut off when the time is up.
        connection.timer.expires_after(LINGER_TIME);
        // Closing the socket here makes the pending read below fail, which is what ends the loop
        // for a client that stays silent.
        connection.timer.async_wait(
            [&socket = connection.socket](const boost::system::error_code& expired) {
                if (!expired) {
                    boost::system::error_code ignored;
                    socket.close(ignored);
                }
            });
        std::array<char, 4096> sink{};
        std::size_t drained = 0;
        // The limit is checked between reads, so the total can pass 16 MiB by up to 4095 bytes.
        while (drained < LINGER_BYTES) {
            const auto [read_error, count] =
                co_await connection.socket.async_read_some(net::buffer(sink), USE_TUPLE);
            if (read_error) {
                break;
            }
            drained += count;
        }
        // A wait still pending now completes with an error, so its handler leaves the socket
        // alone.
        connection.timer.cancel();
    }
    close_socket(connection);
}

void close_abruptly(Connection& connection) {
    boost::system::error_code ignored;
    connection.socket.set_option(net::socket_base::linger(true, 0), ignored);
    close_socket(connection);
}

net::awaitable<void> wait_until_client_leaves(Connection& connection) {
    std::array<char, 4096> sink{};
    while (true) {
        const auto [ec, count] =
            co_await connection.socket.async_read_some(net::buffer(sink), USE_TUPLE);
        if (ec) {
            break;
        }
    }
}

net::awaitable<bool> timer_while_client_stays(Connection& connection) {
    using namespace net::experimental::awaitable_operators;
    const auto first =
        co_await (connection.timer.async_wait(USE_TUPLE) ||
                  connection.socket.async_wait(net::ip::tcp::socket::wait_read, USE_TUPLE));
    // Index 0 means the timer wait finished first; a cancelled timer also finishes, but with an
    // error, and so gives false.
    co_return first.index() == 0 && !std::get<0>(std::get<0>(first));
}

}  // namespace stand_in
