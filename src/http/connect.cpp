#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "http/authority.hpp"
#include "http/descriptors.hpp"
#include "http/exchange.hpp"
#include "http/tls.hpp"
#include "http/tunnel.hpp"

// Getting a connection for a hop that found none idle in the pool: the name resolved, the
// socket connected (to the node or to a proxy), the proxy's tunnel opened and TLS set up,
// as far as each applies; then the request is sent.
namespace tps::detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string resolve_failure(const boost::system::error_code& error, const std::string& host) {
    return "could not resolve host name \"" + host + "\": " + error.message();
}

// Starts a connect on a non-blocking socket and returns at once: success, in_progress, or why
// it failed. (Asio's own connect waits for the outcome, which would block the loop.)
boost::system::error_code start_connect(tcp::socket& socket, const tcp::endpoint& endpoint) {
    if (::connect(socket.native_handle(), endpoint.data(),
                  static_cast<socklen_t>(endpoint.size())) == 0) {
        return {};
    }
    return {errno, boost::system::system_category()};
}

// The outcome of a non-blocking connect, once the socket has turned writable.
boost::system::error_code pending_socket_error(tcp::socket& socket) {
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &code, &length) != 0) {
        code = errno;
    }
    return {code, boost::system::system_category()};
}

// Where a new connection's socket goes: the proxy when there is one, else the origin.
const std::string& dialled_host(const Origin& origin) {
    return origin.proxy != nullptr ? origin.proxy->host : origin.host;
}

std::uint16_t dialled_port(const Origin& origin) {
    return origin.proxy != nullptr ? origin.proxy->port : origin.port;
}

void connected(const std::shared_ptr<Exchange>& exchange,
               const std::shared_ptr<Connection>& connection);

// --- the socket, to the node or to the proxy ---

void on_socket_writable(const std::shared_ptr<Exchange>& exchange,
                        const std::shared_ptr<Connection>& connection,
                        boost::system::error_code error) {
    const Origin& origin = exchange->hop->origin;
    // On a plain direct connection the request's own write comes next and meets a failed
    // connect's error itself (see Connection::connect_unconfirmed), so the outcome is not
    // asked for; a tunnel or TLS asks for it (one getsockopt), so that its failure reads as a
    // failure to connect.
    const bool write_comes_next = origin.proxy == nullptr && !origin.https;
    if (!error && !write_comes_next) {
        error = pending_socket_error(connection->socket);
    }
    if (error) {
        return fail(*exchange, FailureKind::not_connected, connect_failure(error, origin));
    }
    connection->connect_unconfirmed = write_comes_next;
    connected(exchange, connection);
}

void on_socket_connected(const std::shared_ptr<Exchange>& exchange,
                         const std::shared_ptr<Connection>& connection,
                         boost::system::error_code error, const tcp::endpoint& /*endpoint*/) {
    if (error) {
        return fail(*exchange, FailureKind::not_connected,
                    connect_failure(error, exchange->hop->origin));
    }
    connected(exchange, connection);
}

void on_dialled_name_resolved(const std::shared_ptr<Exchange>& exchange,
                              const std::shared_ptr<Connection>& connection,
                              boost::system::error_code error,
                              const tcp::resolver::results_type& found) {
    if (error) {
        return fail(*exchange, FailureKind::not_connected,
                    resolve_failure(error, dialled_host(exchange->hop->origin)));
    }
    asio::async_connect(connection->socket, found,
                        on_wait(exchange, connection, &on_socket_connected));
}

// --- TLS ---

void on_handshake(const std::shared_ptr<Exchange>& exchange,
                  const std::shared_ptr<Connection>& /*connection*/,
                  boost::system::error_code error) {
    if (error) {
        return fail(*exchange, FailureKind::proxy_or_tls,
                    "TLS handshake failed: " + error.message());
    }
    send(exchange);
}

void secure(const std::shared_ptr<Exchange>& exchange,
            const std::shared_ptr<Connection>& connection) {
    const Origin& origin = exchange->hop->origin;
    if (!origin.https) {
        return send(exchange);
    }
    enter(*connection, ConnectionState::tunnelling);
    TlsContext& tls = *exchange->client->tls;
    if (auto failure = load_trust_store(tls); !failure.empty()) {
        return fail(*exchange, FailureKind::proxy_or_tls, std::move(failure));
    }
    connection->tls.emplace(connection->socket, tls.context);
    // The server name goes out for a name only: an address is no server name.
    if (!numeric_address(origin.host).has_value() &&
        SSL_set_tlsext_host_name(connection->tls->native_handle(),  // NOLINT
                                 origin.host.c_str()) != 1) {
        std::string cause = "could not set the TLS server name \"" + origin.host + "\"";
        for (const auto& reason : openssl_errors()) {
            cause += ": " + reason;
        }
        return fail(*exchange, FailureKind::proxy_or_tls, std::move(cause));
    }
    connection->tls->set_verify_callback(asio::ssl::host_name_verification(origin.host));
    connection->tls->async_handshake(asio::ssl::stream_base::client,
                                     on_wait(exchange, connection, &on_handshake));
}

// --- the proxy's tunnel ---

void on_tunnel_open(const std::shared_ptr<Exchange>& exchange,
                    const std::shared_ptr<Connection>& connection, const std::string& failure) {
    if (!failure.empty()) {
        return fail(*exchange, FailureKind::proxy_or_tls, failure);
    }
    secure(exchange, connection);
}

void tunnel(const std::shared_ptr<Exchange>& exchange,
            const std::shared_ptr<Connection>& connection, const std::string& target_host) {
    enter(*connection, ConnectionState::tunnelling);
    open_tunnel(connection, target_host, exchange->hop->origin.port,
                on_wait(exchange, connection, &on_tunnel_open));
}

void on_target_resolved(const std::shared_ptr<Exchange>& exchange,
                        const std::shared_ptr<Connection>& connection,
                        boost::system::error_code error, const tcp::resolver::results_type& found) {
    if (error || found.empty()) {
        return fail(*exchange, FailureKind::not_connected,
                    resolve_failure(error, exchange->hop->origin.host));
    }
    tunnel(exchange, connection, found.begin()->endpoint().address().to_string());
}

// The socket is connected: through the proxy's tunnel and into TLS, as far as each applies,
// then the request goes out.
void connected(const std::shared_ptr<Exchange>& exchange,
               const std::shared_ptr<Connection>& connection) {
    const Origin& origin = exchange->hop->origin;
    boost::system::error_code ignored;
    // Writes never block the loop. (Set already when the client opened the socket itself.) A
    // request leaves in one write and waits for its answer, so Nagle's algorithm never holds
    // it back; TLS writes records of its own, so there it is turned off.
    if (!connection->socket.non_blocking()) {
        connection->socket.non_blocking(true, ignored);
    }
    if (origin.https) {
        connection->socket.set_option(tcp::no_delay(true), ignored);
    }
    const Proxy* proxy = origin.proxy;
    const bool needs_tunnel = proxy != nullptr && (proxy->kind != ProxyKind::http || origin.https);
    if (!needs_tunnel) {
        return secure(exchange, connection);
    }
    if (proxy->kind != ProxyKind::socks5 || numeric_address(origin.host).has_value()) {
        return tunnel(exchange, connection, origin.host);
    }
    // socks5 (not socks5h): the client resolves the name and gives the proxy an address.
    exchange->client->resolver.async_resolve(origin.host, std::to_string(origin.port),
                                             on_wait(exchange, connection, &on_target_resolved));
}

}  // namespace

std::string connect_failure(const boost::system::error_code& error, const Origin& origin) {
    const std::string& host = dialled_host(origin);
    std::string cause =
        "could not connect to " + authority_of(host, dialled_port(origin)) + ": " + error.message();
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space) {
        cause += " (the process may open at most " + std::to_string(descriptor_limit()) +
                 " descriptors)";
    }
    return cause;
}

void connect(const std::shared_ptr<Exchange>& exchange) {
    HttpClient& client = *exchange->client;
    const Origin& origin = exchange->hop->origin;
    const auto connection = client.pool.open(origin);
    exchange->connection = connection;
    const std::string& host = dialled_host(origin);
    const std::uint16_t port = dialled_port(origin);

    const auto address = numeric_address(host);
    if (!address) {
        client.resolver.async_resolve(host, std::to_string(port),
                                      on_wait(exchange, connection, &on_dialled_name_resolved));
        return;
    }
    const tcp::endpoint endpoint(*address, port);
    boost::system::error_code error;
    // Opened by Asio, then made non-blocking (one ioctl): Asio keeps its own record of the
    // mode and sets it with an ioctl whatever the descriptor's flags say, so a socket made
    // with SOCK_NONBLOCK | SOCK_CLOEXEC and handed over with assign() still costs that ioctl,
    // and being assigned, it is taken off epoll with an epoll_ctl of its own when it closes:
    // one system call more per connection than this.
    connection->socket.open(endpoint.protocol(), error);
    if (!error) {
        // Non-blocking from the start: the connect returns at once, and writes never block
        // the loop.
        connection->socket.non_blocking(true, error);
        error = start_connect(connection->socket, endpoint);
    }
    if (!error) {
        return connected(exchange, connection);
    }
    if (error != asio::error::in_progress && error != asio::error::would_block) {
        return fail(*exchange, FailureKind::not_connected, connect_failure(error, origin));
    }
    connection->socket.async_wait(tcp::socket::wait_write,
                                  on_wait(exchange, connection, &on_socket_writable));
}

}  // namespace tps::detail
