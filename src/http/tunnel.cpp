/*
 * Opens the tunnel as a chain of asynchronous steps, each started from the completion handler of
 * the one before. open_tunnel picks one of two chains by the proxy's kind, and each ends by
 * calling TunnelDone, with an empty string for success or with the reason it stopped. A state
 * object held by shared_ptr travels through the handlers and owns the bytes being sent and the
 * callback, since the functions that start a step return before it completes. No step starts until
 * the previous one has succeeded.
 */
#include "http/tunnel.hpp"

#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "http/answer_reader.hpp"
#include "http/authority.hpp"
#include "http/connection_io.hpp"
#include "http/socks5_reply.hpp"
#include "http/status_text.hpp"

// A tunnel through a proxy to the node: CONNECT through an http proxy, or the SOCKS5 greeting
// and CONNECT request, on a connection already connected to the proxy.
namespace tps {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// --- CONNECT through an http proxy ---

struct ConnectState {
    // Must outlive the asynchronous write, which refers to the message and does not copy it.
    http::request<http::empty_body> request;
    TunnelDone done;
};

// Calls itself again until a whole head has been parsed. The shared state carries the callback
// across the rounds, while the parser and the bytes read so far stay in the connection.
void read_connect_answer(const std::shared_ptr<Connection>& connection,
                         const std::shared_ptr<ConnectState>& state) {
    read_more(connection, [connection, state](boost::system::error_code error) {
        // Tested before the general error so that a proxy that hangs up, even halfway through its
        // head, gets a message of its own instead of the bare end-of-file text.
        if (error == asio::error::eof) {
            state->done("the proxy closed the connection before answering CONNECT");
            return;
        }
        HeadRead head = HeadRead::invalid;
        if (!error) {
            // A parse failure comes back through the same error variable as a read failure, so the
            // check below reports both.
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
        // Any 2xx opens the tunnel: 200 and 204 pass, while 302 or 407 end it with the status in
        // the message.
        if (parser.status() < 200 || parser.status() > 299) {
            state->done("the proxy refused the tunnel: " + status_text(parser.status()));
            return;
        }
        // A tunnel's answer has no body: anything behind its head is not the proxy's.
        if (connection->buffer.size() != 0) {
            state->done("the proxy sent bytes after its answer to CONNECT");
            return;
        }
        // The CONNECT exchange ends here, so its parser is dropped before the callback can use the
        // connection. The reference taken above dangles from this line on.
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
    // The CONNECT target is host and port, not a path, and the same text goes into the Host field.
    // The 11 is Beast's notation for HTTP/1.1.
    state->request = http::request<http::empty_body>(http::verb::connect, authority, 11);
    state->request.set(http::field::host, authority);
    // Without credentials the field is left out altogether, not sent empty.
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

constexpr std::uint8_t COMMAND_CONNECT = 1;

struct SocksState {
    // Holds the greeting first and the CONNECT request later. The write buffers only point into
    // it, so it may be replaced only once the write before has completed.
    std::vector<std::uint8_t> out;
    // Used from its start twice: for the answer to the greeting, then for the reply to the
    // request, which overwrites it.
    std::array<std::uint8_t, SOCKS5_REPLY_MAX_BYTES> in{};
    TunnelDone done;
};

void read_socks_reply(const std::shared_ptr<Connection>& connection,
                      const std::shared_ptr<SocksState>& state) {
    // The head first, which says how long the rest is; then the rest.
    asio::async_read(
        connection->socket, asio::buffer(state->in.data(), SOCKS5_REPLY_HEAD_BYTES),
        [connection, state](boost::system::error_code error, std::size_t) {
            if (error) {
                state->done("the SOCKS5 proxy's reply: " + error.message());
                return;
            }
            const auto head =
                read_socks5_reply_head(std::span(state->in).first<SOCKS5_REPLY_HEAD_BYTES>());
            if (!head.failure.empty()) {
                state->done(head.failure);
                return;
            }
            // The rest lands directly behind the head, so the array holds the whole reply in one
            // piece for the final check. The pointer and length are not checked against the array:
            // head plus rest must fit in SOCKS5_REPLY_MAX_BYTES.
            asio::async_read(
                connection->socket,
                asio::buffer(state->in.data() + SOCKS5_REPLY_HEAD_BYTES, head.rest),
                [state, length = SOCKS5_REPLY_HEAD_BYTES + head.rest](
                    boost::system::error_code error, std::size_t) {
                    if (error) {
                        state->done("the SOCKS5 proxy's reply: " + error.message());
                        return;
                    }
                    state->done(socks5_reply_failure(std::span(state->in).first(length)));
                });
        });
}

void connect_through_socks5(const std::shared_ptr<Connection>& connection,
                            const std::string& target_host, std::uint16_t target_port,
                            TunnelDone done) {
    auto state = std::make_shared<SocksState>();
    state->done = std::move(done);
    // The CONNECT request, sent once the proxy has accepted "no authentication".
    std::vector<std::uint8_t> request = {SOCKS5_VERSION, COMMAND_CONNECT, 0};
    // A host that parses as an address goes out in binary, 4 or 16 bytes; anything else is sent as
    // a name for the proxy to resolve.
    const auto address = numeric_address(target_host);
    if (address && address->is_v4()) {
        request.push_back(SOCKS5_ADDRESS_IPV4);
        const auto bytes = address->to_v4().to_bytes();
        request.insert(request.end(), bytes.begin(), bytes.end());
    } else if (address) {
        request.push_back(SOCKS5_ADDRESS_IPV6);
        const auto bytes = address->to_v6().to_bytes();
        request.insert(request.end(), bytes.begin(), bytes.end());
    } else {
        // The length of a name travels in a single byte, so 255 is the most it can state. In this
        // case the callback runs before open_tunnel returns, and nothing has been sent.
        if (target_host.size() > 255) {
            state->done("the host name is too long for a SOCKS5 proxy");
            return;
        }
        request.push_back(SOCKS5_ADDRESS_NAME);
        request.push_back(static_cast<std::uint8_t>(target_host.size()));
        request.insert(request.end(), target_host.begin(), target_host.end());
    }
    // The port goes high byte first: 8080 is 0x1F90 and is sent as 0x1F, 0x90. With the host name
    // "node" the request is 3 + 1 + 1 + 4 + 2 = 11 bytes long.
    request.push_back(static_cast<std::uint8_t>(target_port >> 8));
    request.push_back(static_cast<std::uint8_t>(target_port & 0xFF));

    // Offers exactly one method: the 1 is the number of methods that follow.
    state->out = {SOCKS5_VERSION, 1, SOCKS5_NO_AUTHENTICATION};
    asio::async_write(
        connection->socket, asio::buffer(state->out),
        [connection, state, request = std::move(request)](boost::system::error_code error,
                                                          std::size_t) mutable {
            if (error) {
                state->done("could not greet the SOCKS5 proxy: " + error.message());
                return;
            }
            asio::async_read(
                connection->socket, asio::buffer(state->in.data(), SOCKS5_GREETING_ANSWER_BYTES),
                [connection, state, request = std::move(request)](boost::system::error_code error,
                                                                  std::size_t) mutable {
                    if (error) {
                        state->done("the SOCKS5 proxy's greeting: " + error.message());
                        return;
                    }
                    if (auto failure = socks5_greeting_failure(
                            std::span(state->in).first<SOCKS5_GREETING_ANSWER_BYTES>());
                        !failure.empty()) {
                        state->done(std::move(failure));
                        return;
                    }
                    // The greeting has been written and answered by now, so its buffer is free to
                    // take the request.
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
    // The connection's origin must have a proxy, which is dereferenced without a check. Every kind
    // other than http takes the SOCKS5 path.
    if (connection->origin.proxy->kind == ProxyKind::http) {
        connect_through_http_proxy(connection, target_host, target_port, std::move(done));
    } else {
        connect_through_socks5(connection, target_host, target_port, std::move(done));
    }
}

}  // namespace tps
