#include "http/client.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "http/connection_io.hpp"
#include "http/connection_pool.hpp"
#include "http/deadline_queue.hpp"
#include "http/descriptors.hpp"
#include "http/port.hpp"
#include "http/tls.hpp"
#include "http/tunnel.hpp"

namespace tps {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;

constexpr unsigned MAX_REDIRECTS = 10;

// Where a request is in its life. Every handler checks it first: a request that is done (by
// its answer, an error, its time-out or the client's stop) ignores whatever still arrives.
enum class Stage {
    connecting,          // resolving the name, connecting (to the node or a proxy)
    tunnelling,          // through a proxy's tunnel and into TLS, when either applies
    writing,             // head and body on their way
    awaiting_head,       // reading until the final answer's head is complete
    following_redirect,  // between one hop of a redirect chain and the next
    done,                // the completion has been called; nothing more happens
};

}  // namespace

// One request, from hand-over to its one completion. Kept alive by the handler it waits on.
struct Exchange : std::enable_shared_from_this<Exchange> {
    std::shared_ptr<HttpClient> client;
    Stage stage = Stage::connecting;
    std::string url;                           // of the current hop
    http::request<http::string_body> request;  // of the current hop; keeps the body for 307/308
    std::optional<http::request_serializer<http::string_body>> serializer;
    std::shared_ptr<Connection> connection;  // of the current hop
    Origin origin;                           // of the current hop
    unsigned redirects = 0;
    HttpCompletion done;

    // In the client's queue of requests under way: the total time-out.
    DeadlineLink deadline_link;
    std::chrono::steady_clock::time_point deadline;
};

struct HttpClient {
    HttpClient(EventLoop& event_loop, const HttpClientSettings& client_settings,
               ProxyEnvironment environment, std::vector<Proxy> parsed_proxies,
               std::unique_ptr<TlsContext> tls_context);

    EventLoop& loop;  // borrowed: main owns it and stops it after the run
    HttpClientSettings settings;
    ProxyEnvironment proxy_environment;
    std::vector<Proxy> proxies;  // every proxy variable that is set, taken apart
    std::unique_ptr<TlsContext> tls;
    std::atomic<std::uint64_t> opened{0};

    // Requests handed over from other threads, started one per turn of the loop (see
    // start_next). Guarded by `handed_over_mutex`, held only to push or pop.
    std::mutex handed_over_mutex;
    std::deque<std::shared_ptr<Exchange>> handed_over;
    bool start_scheduled = false;

    // Loop thread only.
    ConnectionPool pool;
    tcp::resolver resolver;
    DeadlineQueue<Exchange> in_flight;
    bool stopped = false;
    std::string proxy_origin;             // the origin whose proxy choice is cached below
    const Proxy* proxy_choice = nullptr;  // null: direct
};

namespace {

void fail(Exchange& exchange, std::string cause);

void on_timed_out(Exchange& exchange) {
    const auto keep = exchange.shared_from_this();
    fail(exchange, "operation timed out after " +
                       std::to_string(exchange.client->settings.total_timeout.count()) +
                       " milliseconds");
}

}  // namespace

HttpClient::HttpClient(EventLoop& event_loop, const HttpClientSettings& client_settings,
                       ProxyEnvironment environment, std::vector<Proxy> parsed_proxies,
                       std::unique_ptr<TlsContext> tls_context)
    : loop(event_loop),
      settings(client_settings),
      proxy_environment(std::move(environment)),
      proxies(std::move(parsed_proxies)),
      tls(std::move(tls_context)),
      pool(event_loop.context(), client_settings.max_idle_per_origin,
           client_settings.idle_lifetime),
      resolver(event_loop.context()),
      in_flight(event_loop.context(), &on_timed_out) {}

namespace {

// --- endings ---

Error transport_error(const std::string& url, std::string cause) {
    return Error{"error sending request for url (" + url + ")", {std::move(cause)}};
}

void finish(Exchange& exchange, Result<HttpHead> outcome) {
    if (exchange.stage == Stage::done) {
        return;
    }
    exchange.stage = Stage::done;
    exchange.deadline_link.unlink();
    exchange.connection.reset();
    auto done = std::move(exchange.done);
    done(std::move(outcome));
}

void fail(Exchange& exchange, std::string cause) {
    if (exchange.stage == Stage::done) {
        return;
    }
    if (exchange.connection) {
        exchange.client->pool.close(*exchange.connection);
    }
    finish(exchange, transport_error(exchange.url, std::move(cause)));
}

// Runs one step of a request's life. Whatever a step throws (memory running out, above all)
// ends that request with a transport error; the loop and every other request go on.
template <class Step>
void step(const std::shared_ptr<Exchange>& exchange, Step&& body) {
    try {
        std::forward<Step>(body)();
    } catch (const std::bad_alloc&) {
        fail(*exchange, "out of memory");
    } catch (const std::exception& failure) {
        fail(*exchange, failure.what());
    }
}

// True when `connection` no longer belongs to what `exchange` is waiting for.
bool stale(const Exchange& exchange, const std::shared_ptr<Connection>& connection) {
    return exchange.stage == Stage::done || exchange.connection != connection;
}

std::string connect_failure(const boost::system::error_code& error, const std::string& host,
                            std::uint16_t port) {
    std::string cause = "could not connect to " + authority_of(host, port) + ": " + error.message();
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space) {
        cause += " (the process may open at most " + std::to_string(descriptor_limit()) +
                 " descriptors)";
    }
    return cause;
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

bool is_numeric_host(const std::string& host) {
    boost::system::error_code not_numeric;
    (void)asio::ip::make_address(host, not_numeric);
    return !not_numeric;
}

// --- the road of one hop ---

void begin_hop(const std::shared_ptr<Exchange>& exchange);
void await_head(const std::shared_ptr<Exchange>& exchange,
                const std::shared_ptr<Connection>& connection);

void send(const std::shared_ptr<Exchange>& exchange) {
    exchange->stage = Stage::writing;
    const auto connection = exchange->connection;
    ++connection->requests_sent;
    connection->parser.emplace();
    exchange->serializer.emplace(exchange->request);
    write_all(connection, *exchange->serializer,
              [exchange, connection](boost::system::error_code error) {
                  step(exchange, [&] {
                      if (stale(*exchange, connection)) {
                          return;
                      }
                      if (error) {
                          fail(*exchange, "could not send the request: " + error.message());
                          return;
                      }
                      exchange->stage = Stage::awaiting_head;
                      await_head(exchange, connection);
                  });
              });
}

void secure(const std::shared_ptr<Exchange>& exchange,
            const std::shared_ptr<Connection>& connection) {
    if (!exchange->origin.https) {
        send(exchange);
        return;
    }
    exchange->stage = Stage::tunnelling;
    TlsContext& tls = *exchange->client->tls;
    if (auto failure = load_trust_store(tls); !failure.empty()) {
        fail(*exchange, std::move(failure));
        return;
    }
    const std::string& host = exchange->origin.host;
    connection->tls.emplace(connection->socket, tls.context);
    if (!is_numeric_host(host)) {
        SSL_set_tlsext_host_name(connection->tls->native_handle(), host.c_str());  // NOLINT
    }
    connection->tls->set_verify_callback(asio::ssl::host_name_verification(host));
    connection->tls->async_handshake(
        asio::ssl::stream_base::client, [exchange, connection](boost::system::error_code error) {
            step(exchange, [&] {
                if (stale(*exchange, connection)) {
                    return;
                }
                if (error) {
                    fail(*exchange, "TLS handshake failed: " + error.message());
                    return;
                }
                send(exchange);
            });
        });
}

void tunnel(const std::shared_ptr<Exchange>& exchange,
            const std::shared_ptr<Connection>& connection, const std::string& target_host) {
    exchange->stage = Stage::tunnelling;
    open_tunnel(connection, target_host, exchange->origin.port,
                [exchange, connection](std::string failure) {
                    step(exchange, [&] {
                        if (stale(*exchange, connection)) {
                            return;
                        }
                        if (!failure.empty()) {
                            fail(*exchange, std::move(failure));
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
    if (proxy->kind != ProxyKind::socks5 || is_numeric_host(host)) {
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
                    fail(*exchange, "could not resolve host name \"" + exchange->origin.host +
                                        "\": " + error.message());
                    return;
                }
                tunnel(exchange, connection, found.begin()->endpoint().address().to_string());
            });
        });
}

void connect(const std::shared_ptr<Exchange>& exchange) {
    exchange->stage = Stage::connecting;
    HttpClient& client = *exchange->client;
    const auto connection = client.pool.open(exchange->origin);
    client.opened.fetch_add(1, std::memory_order_relaxed);
    exchange->connection = connection;
    const Proxy* proxy = exchange->origin.proxy;
    const std::string& host = proxy != nullptr ? proxy->host : exchange->origin.host;
    const std::uint16_t port = proxy != nullptr ? proxy->port : exchange->origin.port;

    boost::system::error_code not_numeric;
    const auto address = asio::ip::make_address(host, not_numeric);
    if (!not_numeric) {
        const tcp::endpoint endpoint(address, port);
        boost::system::error_code error;
        connection->socket.open(endpoint.protocol(), error);
        if (error) {
            fail(*exchange, connect_failure(error, host, port));
            return;
        }
        // Non-blocking from the start: the connect returns at once, and writes never block the
        // loop. The connect's outcome is read once the socket is writable (one getsockopt;
        // Asio's own connect operation polls the socket first, a system call more).
        connection->socket.non_blocking(true, error);
        error = start_connect(connection->socket, endpoint);
        if (!error) {
            connected(exchange, connection);
            return;
        }
        if (error != asio::error::in_progress && error != asio::error::would_block) {
            fail(*exchange, connect_failure(error, host, port));
            return;
        }
        connection->socket.async_wait(
            tcp::socket::wait_write,
            [exchange, connection, host, port](boost::system::error_code error) {
                step(exchange, [&] {
                    if (stale(*exchange, connection)) {
                        return;
                    }
                    if (!error) {
                        error = pending_socket_error(connection->socket);
                    }
                    if (error) {
                        fail(*exchange, connect_failure(error, host, port));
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
                    fail(*exchange,
                         "could not resolve host name \"" + host + "\": " + error.message());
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
                                                fail(*exchange, connect_failure(error, host, port));
                                                return;
                                            }
                                            connected(exchange, connection);
                                        });
                                    });
            });
        });
}

// The proxy for an origin, as the environment read at build time says. Every request of a
// run goes to the same origin: the cached choice costs one comparison.
const Proxy* choose_proxy(HttpClient& client, std::string_view origin_text, std::string_view scheme,
                          const std::string& host) {
    if (origin_text == client.proxy_origin) {
        return client.proxy_choice;
    }
    client.proxy_origin = std::string(origin_text);
    client.proxy_choice = nullptr;
    if (const auto chosen = proxy_for(client.proxy_environment, scheme, host)) {
        for (const Proxy& proxy : client.proxies) {
            if (proxy.url == *chosen) {
                client.proxy_choice = &proxy;
            }
        }
    }
    return client.proxy_choice;
}

// Makes the current hop's request: Host, Accept, and for a POST Content-Type and
// Content-Length with the body; an http proxy also gets the whole URL as the target.
void begin_hop(const std::shared_ptr<Exchange>& exchange) {
    HttpClient& client = *exchange->client;
    const auto parsed = urls::parse_uri(exchange->url);
    if (!parsed) {
        fail(*exchange, "invalid URL: " + parsed.error().message());
        return;
    }
    const urls::url_view& url = *parsed;
    Origin origin;
    if (url.scheme_id() == urls::scheme::http) {
        origin.https = false;
    } else if (url.scheme_id() == urls::scheme::https) {
        origin.https = true;
    } else {
        fail(*exchange, "unsupported URL scheme \"" + std::string(url.scheme()) + "\"");
        return;
    }
    origin.host = url.host_address();
    if (origin.host.empty()) {
        fail(*exchange, "the URL names no host");
        return;
    }
    if (url.has_port()) {
        const auto port = port_of(url.port());
        if (!port) {
            fail(*exchange, "invalid port \"" + std::string(url.port()) + "\"");
            return;
        }
        origin.port = *port;
    } else {
        origin.port = origin.https ? 443 : 80;
    }
    origin.proxy = choose_proxy(client, url.encoded_origin(), url.scheme(), origin.host);

    std::string_view path = url.encoded_target();
    std::string target;
    const bool absolute_form =
        origin.proxy != nullptr && origin.proxy->kind == ProxyKind::http && !origin.https;
    if (absolute_form) {
        target.append(url.encoded_origin());
    }
    target.append(path.empty() ? std::string_view("/") : path);

    const http::verb method = exchange->request.method();
    std::string body = std::move(exchange->request.body());
    exchange->serializer.reset();
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, url.encoded_host_and_port());
    request.set(http::field::accept, "*/*");
    if (method == http::verb::post) {
        request.set(http::field::content_type, "application/json");
        request.content_length(body.size());
        request.body() = std::move(body);
    }
    if (absolute_form && !origin.proxy->basic_credentials.empty()) {
        request.set(http::field::proxy_authorization,
                    basic_authorization(origin.proxy->basic_credentials));
    }
    exchange->request = std::move(request);
    exchange->origin = std::move(origin);

    exchange->connection = client.pool.take(exchange->origin);
    if (exchange->connection) {
        send(exchange);
    } else {
        connect(exchange);
    }
}

// A redirect's answer: the next hop goes where Location says, relative to the current URL,
// as long as the chain is not too long and the scheme is one the client speaks. The old
// connection settles on its own (its body swallowed or the connection closed) and never
// delays the next hop.
void follow(const std::shared_ptr<Exchange>& exchange,
            const std::shared_ptr<Connection>& connection, int status) {
    HttpClient& client = *exchange->client;
    if (exchange->redirects >= MAX_REDIRECTS) {
        fail(*exchange, "too many redirects (more than " + std::to_string(MAX_REDIRECTS) + ")");
        return;
    }
    const std::string& location = connection->parser->location();
    const auto reference = urls::parse_uri_reference(location);
    const auto base = urls::parse_uri(exchange->url);
    urls::url next;
    if (!reference || !base || !urls::resolve(*base, *reference, next)) {
        fail(*exchange, "invalid redirect location \"" + location + "\"");
        return;
    }
    if (next.scheme_id() != urls::scheme::http && next.scheme_id() != urls::scheme::https) {
        fail(*exchange,
             "redirect to an unsupported scheme: \"" + std::string(next.buffer()) + "\"");
        return;
    }
    next.remove_fragment();
    ++exchange->redirects;
    exchange->stage = Stage::following_redirect;
    client.pool.settle(connection);
    exchange->connection.reset();
    if (status == 301 || status == 302 || status == 303) {
        // The POST becomes a GET without a body, as browsers and clients have long done.
        exchange->request.method(http::verb::get);
        exchange->request.body().clear();
    }
    exchange->url = std::string(next.buffer());
    begin_hop(exchange);
}

void on_answer_bytes(const std::shared_ptr<Exchange>& exchange,
                     const std::shared_ptr<Connection>& connection,
                     boost::system::error_code error) {
    HttpClient& client = *exchange->client;
    if (error == asio::error::eof) {
        if (connection->parser->got_some()) {
            fail(*exchange, "the connection closed before the answer's head was complete");
        } else if (connection->requests_sent > 1) {
            fail(*exchange,
                 "the reused connection closed before any answer; the request was not sent "
                 "again");
        } else {
            fail(*exchange, "the connection closed before any answer");
        }
        return;
    }
    if (error) {
        fail(*exchange, "reading the answer failed: " + error.message());
        return;
    }
    for (;;) {
        if (const auto invalid = parse_buffered(*connection)) {
            fail(*exchange, "invalid answer: " + invalid.message());
            return;
        }
        if (!connection->parser->is_header_done()) {
            await_head(exchange, connection);
            return;
        }
        // The clock stops here: the blank line ending a head has just been parsed.
        const auto arrived = MonotonicClock::now();
        const int status = connection->parser->status();
        if (status >= 100 && status < 200 && status != 101) {
            connection->parser.emplace();  // an interim answer; the final one follows
            if (connection->buffer.size() == 0) {
                await_head(exchange, connection);
                return;
            }
            continue;
        }
        if (status == 101) {
            // Final: the node switched protocols, so nothing more of HTTP will come.
            client.pool.close(*connection);
            finish(*exchange, HttpHead{status, arrived});
            return;
        }
        if (is_redirect_status(status) && !connection->parser->location().empty()) {
            follow(exchange, connection, status);
            return;
        }
        // Settled first, so that a request started by the completion can reuse it at once.
        client.pool.settle(connection);
        finish(*exchange, HttpHead{status, arrived});
        return;
    }
}

void await_head(const std::shared_ptr<Exchange>& exchange,
                const std::shared_ptr<Connection>& connection) {
    read_more(connection, [exchange, connection](boost::system::error_code error) {
        step(exchange, [&] {
            if (stale(*exchange, connection)) {
                return;
            }
            on_answer_bytes(exchange, connection, error);
        });
    });
}

void start(const std::shared_ptr<Exchange>& exchange) {
    step(exchange, [&] {
        HttpClient& client = *exchange->client;
        if (client.stopped) {
            fail(*exchange, "the HTTP client has stopped");
            return;
        }
        client.in_flight.add(*exchange, exchange->deadline);
        begin_hop(exchange);
    });
}

// Starts the oldest request handed over from another thread, and schedules the next one
// behind whatever the loop has to do meanwhile. A burst hands over its first wave all at once:
// started back to back, every one of them would connect before the first could write, and
// the first request would wait for the last connection. One per turn lets each connection's
// completion, and its request, go out between the next ones' connects.
void start_next(const std::shared_ptr<HttpClient>& client) {
    std::shared_ptr<Exchange> exchange;
    bool more = false;
    {
        const std::lock_guard lock(client->handed_over_mutex);
        exchange = std::move(client->handed_over.front());
        client->handed_over.pop_front();
        more = !client->handed_over.empty();
        client->start_scheduled = more;
    }
    if (more) {
        asio::post(client->loop.context(), [client] { start_next(client); });
    }
    start(exchange);
}

// Ends everything the client has under way: every request fails at once, every connection
// closes. Runs on the loop thread when the loop stops.
void shut_down(HttpClient& client) {
    client.stopped = true;
    std::deque<std::shared_ptr<Exchange>> not_started;
    {
        const std::lock_guard lock(client.handed_over_mutex);
        not_started.swap(client.handed_over);
    }
    for (const auto& exchange : not_started) {
        fail(*exchange, "the HTTP client stopped before the request was sent");
    }
    while (!client.in_flight.empty()) {
        Exchange& exchange = client.in_flight.oldest();
        const auto keep = exchange.shared_from_this();
        fail(exchange, "the HTTP client stopped before the answer came");
    }
    client.in_flight.clear();
    client.pool.close_all();
    client.resolver.cancel();
}

}  // namespace

Result<std::shared_ptr<HttpClient>> build_http_client(EventLoop& loop,
                                                      const HttpClientSettings& settings,
                                                      const EnvironmentLookup& environment) {
    auto proxy_environment = read_proxy_environment(environment);
    auto proxies = parse_proxies(proxy_environment);
    if (!proxies.ok()) {
        return std::move(proxies.error());
    }
    auto tls = prepare_tls_context();
    if (!tls.ok()) {
        return std::move(tls.error());
    }
    std::shared_ptr<HttpClient> client;
    std::optional<Error> failure;
    loop.run_and_wait([&] {
        try {
            client =
                std::make_shared<HttpClient>(loop, settings, std::move(proxy_environment),
                                             std::move(proxies.value()), std::move(tls.value()));
            // The loop holds the client until it stops, and the client's sockets and timers
            // die on the loop's thread.
            loop.on_stop([client] { shut_down(*client); });
        } catch (const std::exception& error) {
            failure = Error{"failed to build the HTTP client", {error.what()}};
        }
    });
    if (failure) {
        return std::move(*failure);
    }
    return client;
}

void post_json(const std::shared_ptr<HttpClient>& client, std::string url, std::string body,
               HttpCompletion done) {
    std::shared_ptr<Exchange> exchange;
    try {
        exchange = std::make_shared<Exchange>();
    } catch (const std::bad_alloc&) {
        done(transport_error(url, "out of memory"));
        return;
    }
    exchange->client = client;
    exchange->deadline = std::chrono::steady_clock::now() + client->settings.total_timeout;
    exchange->url = std::move(url);
    exchange->request.method(http::verb::post);
    exchange->request.body() = std::move(body);
    exchange->done = std::move(done);
    if (client->loop.on_loop_thread()) {
        start(exchange);
        return;
    }
    try {
        bool schedule = false;
        {
            const std::lock_guard lock(client->handed_over_mutex);
            client->handed_over.push_back(exchange);
            schedule = !client->start_scheduled;
            client->start_scheduled = true;
        }
        if (schedule) {
            client->loop.post([client] { start_next(client); });
        }
    } catch (const std::bad_alloc&) {
        finish(*exchange, transport_error(exchange->url, "out of memory"));
    }
}

std::uint64_t connections_opened(const HttpClient& client) {
    return client.opened.load(std::memory_order_relaxed);
}

}  // namespace tps
