#include "http/tunnel.hpp"

#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdint>
#include <vector>

#include "http/answer_reader.hpp"
#include "http/connection_io.hpp"
#include "http/port.hpp"
#include "http/status_text.hpp"

namespace tps {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// --- CONNECT through an http proxy ---

struct ConnectState {
    http::request<http::empty_body> request;
    TunnelDone done;
};

void read_connect_answer(const std::shared_ptr<Connection>& connection,
                         const std::shared_ptr<ConnectState>& state) {
    read_more(connection, [connection, state](boost::system::error_code error) {
        if (error == asio::error::eof) {
            state->done("the proxy closed the connection before answering CONNECT");
            return;
        }
        HeadRead head = HeadRead::invalid;
        if (!error) {
            head = read_head(connection->answer, connection->buffer, error);
        }
        if (error) {
            state->done("the proxy's answer to CONNECT: " + error.message());
            return;
        }
        if (head == HeadRead::need_more) {
            read_connect_answer(connection, state);
            return;
        }
        const AnswerParser& parser = *connection->answer.parser;
        if (parser.status() < 200 || parser.status() > 299) {
            state->done("the proxy refused the tunnel: " + status_text(parser.status()));
            return;
        }
        // A tunnel's answer has no body: anything behind its head is not the proxy's.
        if (connection->buffer.size() != 0) {
            state->done("the proxy sent bytes after its answer to CONNECT");
            return;
        }
        connection->answer.parser.reset();
        state->done({});
    });
}

void connect_through_http_proxy(const std::shared_ptr<Connection>& connection,
                                const std::string& target_host, std::uint16_t target_port,
                                TunnelDone done) {
    auto state = std::make_shared<ConnectState>();
    state->done = std::move(done);
    const std::string authority = authority_of(target_host, target_port);
    state->request = http::request<http::empty_body>(http::verb::connect, authority, 11);
    state->request.set(http::field::host, authority);
    if (!connection->origin.proxy->authorization.empty()) {
        state->request.set(http::field::proxy_authorization,
                           connection->origin.proxy->authorization);
    }
    http::async_write(
        connection->socket, state->request,
        [connection, state](boost::system::error_code error, std::size_t) {
            if (error) {
                state->done("could not send CONNECT to the proxy: " + error.message());
                return;
            }
            begin_answer(connection->answer);
            read_connect_answer(connection, state);
        });
}

// --- SOCKS5 (RFC 1928) ---

constexpr std::uint8_t SOCKS_VERSION = 5;
constexpr std::uint8_t NO_AUTHENTICATION = 0;
constexpr std::uint8_t COMMAND_CONNECT = 1;
constexpr std::uint8_t ADDRESS_IPV4 = 1;
constexpr std::uint8_t ADDRESS_NAME = 3;
constexpr std::uint8_t ADDRESS_IPV6 = 4;

struct SocksState {
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 262> in{};  // the longest reply: a 255-byte name and a port
    TunnelDone done;
};

std::string socks_reply_text(std::uint8_t code) {
    static constexpr std::array<const char*, 9> TEXTS = {
        "succeeded",
        "general SOCKS server failure",
        "connection not allowed by ruleset",
        "network unreachable",
        "host unreachable",
        "connection refused",
        "TTL expired",
        "command not supported",
        "address type not supported",
    };
    return code < TEXTS.size() ? TEXTS[code] : "reply code " + std::to_string(code);
}

void read_socks_reply(const std::shared_ptr<Connection>& connection,
                      const std::shared_ptr<SocksState>& state) {
    // Version, reply, reserved, address type and the address's first byte; then the rest.
    asio::async_read(
        connection->socket, asio::buffer(state->in.data(), 5),
        [connection, state](boost::system::error_code error, std::size_t) {
            if (error) {
                state->done("the SOCKS5 proxy's reply: " + error.message());
                return;
            }
            if (state->in[0] != SOCKS_VERSION) {
                state->done("the proxy did not answer as a SOCKS5 proxy");
                return;
            }
            if (state->in[1] != 0) {
                state->done("the SOCKS5 proxy refused the connection: " +
                            socks_reply_text(state->in[1]));
                return;
            }
            std::size_t rest = 0;
            switch (state->in[3]) {
                case ADDRESS_IPV4:
                    rest = 4 - 1 + 2;
                    break;
                case ADDRESS_IPV6:
                    rest = 16 - 1 + 2;
                    break;
                case ADDRESS_NAME:
                    rest = state->in[4] + std::size_t{2};
                    break;
                default:
                    state->done("the SOCKS5 proxy's reply has an unknown address type");
                    return;
            }
            asio::async_read(connection->socket, asio::buffer(state->in.data() + 5, rest),
                             [state](boost::system::error_code error, std::size_t) {
                                 if (error) {
                                     state->done("the SOCKS5 proxy's reply: " + error.message());
                                     return;
                                 }
                                 state->done({});
                             });
        });
}

void connect_through_socks5(const std::shared_ptr<Connection>& connection,
                            const std::string& target_host, std::uint16_t target_port,
                            TunnelDone done) {
    auto state = std::make_shared<SocksState>();
    state->done = std::move(done);
    // The CONNECT request, sent once the proxy has accepted "no authentication".
    std::vector<std::uint8_t> request = {SOCKS_VERSION, COMMAND_CONNECT, 0};
    boost::system::error_code not_numeric;
    const auto address = asio::ip::make_address(target_host, not_numeric);
    if (!not_numeric && address.is_v4()) {
        request.push_back(ADDRESS_IPV4);
        const auto bytes = address.to_v4().to_bytes();
        request.insert(request.end(), bytes.begin(), bytes.end());
    } else if (!not_numeric) {
        request.push_back(ADDRESS_IPV6);
        const auto bytes = address.to_v6().to_bytes();
        request.insert(request.end(), bytes.begin(), bytes.end());
    } else {
        if (target_host.size() > 255) {
            state->done("the host name is too long for a SOCKS5 proxy");
            return;
        }
        request.push_back(ADDRESS_NAME);
        request.push_back(static_cast<std::uint8_t>(target_host.size()));
        request.insert(request.end(), target_host.begin(), target_host.end());
    }
    request.push_back(static_cast<std::uint8_t>(target_port >> 8));
    request.push_back(static_cast<std::uint8_t>(target_port & 0xFF));

    state->out = {SOCKS_VERSION, 1, NO_AUTHENTICATION};
    asio::async_write(
        connection->socket, asio::buffer(state->out),
        [connection, state, request = std::move(request)](boost::system::error_code error,
                                                          std::size_t) mutable {
            if (error) {
                state->done("could not greet the SOCKS5 proxy: " + error.message());
                return;
            }
            asio::async_read(
                connection->socket, asio::buffer(state->in.data(), 2),
                [connection, state, request = std::move(request)](boost::system::error_code error,
                                                                  std::size_t) mutable {
                    if (error) {
                        state->done("the SOCKS5 proxy's greeting: " + error.message());
                        return;
                    }
                    if (state->in[0] != SOCKS_VERSION || state->in[1] != NO_AUTHENTICATION) {
                        state->done(
                            "the SOCKS5 proxy does not accept a client without authentication");
                        return;
                    }
                    state->out = std::move(request);
                    asio::async_write(
                        connection->socket, asio::buffer(state->out),
                        [connection, state](boost::system::error_code error, std::size_t) {
                            if (error) {
                                state->done("could not send the SOCKS5 request: " +
                                            error.message());
                                return;
                            }
                            read_socks_reply(connection, state);
                        });
                });
        });
}

}  // namespace

void open_tunnel(const std::shared_ptr<Connection>& connection, const std::string& target_host,
                 std::uint16_t target_port, TunnelDone done) {
    if (connection->origin.proxy->kind == ProxyKind::http) {
        connect_through_http_proxy(connection, target_host, target_port, std::move(done));
    } else {
        connect_through_socks5(connection, target_host, target_port, std::move(done));
    }
}

}  // namespace tps
