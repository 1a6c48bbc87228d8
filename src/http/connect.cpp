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

void secure(const std::shared_ptr<Exchange>& exchange,
            const std::shared_ptr<Connection>& connection) {
    if (!exchange->origin.https) {
        send(exchange);
        return;
    }
    enter(*connection, ConnectionState::tunnelling);
    TlsContext& tls = *exchange->client->tls;
    if (auto failure = load_trust_store(tls); !failure.empty()) {
        fail(*exchange, FailureKind::proxy_or_tls, std::move(failure));
        return;
    }
    const std::string& host = exchange->origin.host;
    connection->tls.emplace(connection->socket, tls.context);
    if (!numeric_address(host).has_value()) {
        SSL_set_tlsext_host_name(connection->tls->native_handle(), host.c_str());  // NOLINT
    }
    connection->tls->set_verify_callback(asio::ssl::host_name_verification(host));
    connection->tls->async_handshake(asio::ssl::stream_base::client,
                                     [exchange, connection](boost::system::error_code error) {
                                         step(exchange, [&] {
                                             if (stale(*exchange, connection)) {
                                                 return;
                                             }
                                             if (error) {
                                                 fail(*exchange, FailureKind::proxy_or_tls,
                                                      "TLS handshake failed: " + error.message());
                                                 return;
                                             }
                                             send(exchange);
                                         });
                                     });
}

void tunnel(const std::shared_ptr<Exchange>& exchange,
            const std::shared_ptr<Connection>& connection, const std::string& target_host) {
    enter(*connection, ConnectionState::tunnelling);
    open_tunnel(connection, target_host, exchange->origin.port,
                [exchange, connection](std::string failure) {
                    step(exchange, [&] {
                        if (stale(*exchange, connection)) {
                            return;
                        }
                        if (!failure.empty()) {
                            fail(*exchange, FailureKind::proxy_or_tls, std::move(failure));
                            return;
                        }
                        secure(exchange, connection);
                    });
                });
}

void connected(const std::shared_ptr<Exchange>& exchange,
               const std::shared_ptr<Connection>& connection) {
    boost::system::error_code ignored;
    // Writes never block the loop. (Set already when the client opened the socket itself.) A
    // request leaves in one write and waits for its answer, so Nagle's algorithm never holds
    // it back; TLS writes records of its own, so there it is turned off.
    if (!connection->socket.non_blocking()) {
        connection->socket.non_blocking(true, ignored);
    }
    if (exchange->origin.https) {
        connection->socket.set_option(tcp::no_delay(true), ignored);
    }
    const Proxy* proxy = exchange->origin.proxy;
    const bool needs_tunnel =
        proxy != nullptr && (proxy->kind != ProxyKind::http || exchange->origin.https);
    if (!needs_tunnel) {
        secure(exchange, connection);
        return;
    }
    const std::string& host = exchange->origin.host;
    if (proxy->kind != ProxyKind::socks5 || numeric_address(host).has_value()) {
        tunnel(exchange, connection, host);
        return;
    }
    // socks5 (not socks5h): the client resolves the name and gives the proxy an address.
    exchange->client->resolver.async_resolve(
        host, std::to_string(exchange->origin.port),
        [exchange, connection](boost::system::error_code error, tcp::resolver::results_type found) {
            step(exchange, [&] {
                if (stale(*exchange, connection)) {
                    return;
                }
                if (error || found.empty()) {
                    fail(*exchange, FailureKind::not_connected,
                         resolve_failure(error, exchange->origin.host));
                    return;
                }
                tunnel(exchange, connection, found.begin()->endpoint().address().to_string());
            });
        });
}

}  // namespace

std::string connect_failure(const boost::system::error_code& error, const std::string& host,
                            std::uint16_t port) {
    std::string cause = "could not connect to " + authority_of(host, port) + ": " + error.message();
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space) {
        cause += " (the process may open at most " + std::to_string(descriptor_limit()) +
                 " descriptors)";
    }
    return cause;
}

void connect(const std::shared_ptr<Exchange>& exchange) {
    HttpClient& client = *exchange->client;
    const auto connection = client.pool.open(exchange->origin);
    exchange->connection = connection;
    const Proxy* proxy = exchange->origin.proxy;
    const std::string& host = proxy != nullptr ? proxy->host : exchange->origin.host;
    const std::uint16_t port = proxy != nullptr ? proxy->port : exchange->origin.port;

    if (const auto address = numeric_address(host)) {
        const tcp::endpoint endpoint(*address, port);
        boost::system::error_code error;
        // Opened by Asio, then made non-blocking (one ioctl): Asio keeps its own record of the
        // mode and sets it with an ioctl whatever the descriptor's flags say, so a socket
        // made with SOCK_NONBLOCK | SOCK_CLOEXEC and handed over with assign() still costs
        // that ioctl, and being assigned, it is taken off epoll with an epoll_ctl of its own
        // when it closes: one system call more per connection than this.
        connection->socket.open(endpoint.protocol(), error);
        if (error) {
            fail(*exchange, FailureKind::not_connected, connect_failure(error, host, port));
            return;
        }
        // Non-blocking from the start: the connect returns at once, and writes never block the
        // loop.
        connection->socket.non_blocking(true, error);
        error = start_connect(connection->socket, endpoint);
        if (!error) {
            connected(exchange, connection);
            return;
        }
        if (error != asio::error::in_progress && error != asio::error::would_block) {
            fail(*exchange, FailureKind::not_connected, connect_failure(error, host, port));
            return;
        }
        // The connect's outcome, once the socket is writable: on a plain direct connection the
        // request's own write comes next and meets a failed connect's error itself (see
        // Connection::connect_unconfirmed), so it is not asked for; a tunnel or TLS asks for it
        // (one getsockopt), so that its failure reads as a failure to connect.
        const bool write_comes_next = proxy == nullptr && !exchange->origin.https;
        connection->socket.async_wait(
            tcp::socket::wait_write,
            [exchange, connection, host, port, write_comes_next](boost::system::error_code error) {
                step(exchange, [&] {
                    if (stale(*exchange, connection)) {
                        return;
                    }
                    if (!error && write_comes_next) {
                        connection->connect_unconfirmed = true;
                    } else if (!error) {
                        error = pending_socket_error(connection->socket);
                    }
                    if (error) {
                        fail(*exchange, FailureKind::not_connected,
                             connect_failure(error, host, port));
                        return;
                    }
                    connected(exchange, connection);
                });
            });
        return;
    }
    client.resolver.async_resolve(
        host, std::to_string(port),
        [exchange, connection, host, port](boost::system::error_code error,
                                           const tcp::resolver::results_type& found) {
            step(exchange, [&] {
                if (stale(*exchange, connection)) {
                    return;
                }
                if (error) {
                    fail(*exchange, FailureKind::not_connected, resolve_failure(error, host));
                    return;
                }
                asio::async_connect(connection->socket, found,
                                    [exchange, connection, host, port](
                                        boost::system::error_code error, const tcp::endpoint&) {
                                        step(exchange, [&] {
                                            if (stale(*exchange, connection)) {
                                                return;
                                            }
                                            if (error) {
                                                fail(*exchange, FailureKind::not_connected,
                                                     connect_failure(error, host, port));
                                                return;
                                            }
                                            connected(exchange, connection);
                                        });
                                    });
            });
        });
}

}  // namespace tps::detail
