#include "http/client.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/exchange.hpp"
#include "http/handler_memory.hpp"
#include "http/setup_error.hpp"
#include "http/tls.hpp"

// The client itself: building it, handing requests over to its loop, starting them there,
// and stopping everything it has under way.
namespace tps {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using detail::begin_hop;
using detail::Exchange;
using detail::fail;
using detail::finish;
using detail::step;
using detail::transport_error;

// Room for requests handed over from other threads when the first one comes; doubled whenever
// it runs out.
constexpr std::size_t HANDED_OVER_ROOM = 256;

void on_timed_out(Exchange& exchange) {
    const auto keep = exchange.shared_from_this();
    fail(exchange, FailureKind::timed_out,
         "operation timed out after " +
             std::to_string(exchange.client->settings.total_timeout.count()) + " milliseconds");
}

void start(const std::shared_ptr<Exchange>& exchange) {
    step(exchange, [&] {
        HttpClient& client = *exchange->client;
        if (client.stopped) {  // written on this thread only
            fail(*exchange, FailureKind::other, "the HTTP client has stopped");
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
        if (client->handed_over.empty()) {
            return;  // the client stopped meanwhile and failed them all
        }
        exchange = std::move(client->handed_over.front());
        client->handed_over.pop_front();
        more = !client->handed_over.empty();
        client->start_scheduled = more;
    }
    if (more) {
        asio::post(client->loop.context(),
                   detail::with_kept_memory([client] { start_next(client); }));
    }
    start(exchange);
}

// Starts, in the order they came, the requests started on the loop thread since the last
// time: one handler for all that a turn of the loop started, not one each.
void start_due(const std::shared_ptr<HttpClient>& client) {
    HttpClient& c = *client;
    c.starts_posted = false;
    c.starts_running.swap(c.starts_due);
    for (const auto& exchange : c.starts_running) {
        start(exchange);
    }
    c.starts_running.clear();
}

// Ends everything the client has under way: every request fails at once, every connection
// closes. Runs on the loop thread when the loop stops.
void shut_down(HttpClient& client) {
    boost::circular_buffer<std::shared_ptr<Exchange>> not_started;
    {
        const std::lock_guard lock(client.handed_over_mutex);
        client.stopped = true;
        not_started.swap(client.handed_over);
    }
    for (const auto& exchange : not_started) {
        fail(*exchange, FailureKind::other, "the HTTP client stopped before the request was sent");
    }
    while (!client.in_flight.empty()) {
        Exchange& exchange = client.in_flight.oldest();
        const auto keep = exchange.shared_from_this();
        fail(exchange, FailureKind::other, "the HTTP client stopped before the answer came");
    }
    client.in_flight.clear();
    client.pool.close_all();
    client.resolver.cancel();
}

}  // namespace

HttpClient::HttpClient(EventLoop& event_loop, const HttpClientSettings& client_settings,
                       Proxies parsed_proxies, std::unique_ptr<TlsContext> tls_context)
    : loop(event_loop),
      settings(client_settings),
      proxies(std::move(parsed_proxies)),
      tls(std::move(tls_context)),
      pool(event_loop.context(), client_settings.max_idle, client_settings.max_open,
           client_settings.idle_lifetime),
      resolver(event_loop.context()),
      in_flight(event_loop.context(), &on_timed_out) {}

Result<std::shared_ptr<HttpClient>> build_http_client(EventLoop& loop,
                                                      const HttpClientSettings& settings,
                                                      const EnvironmentLookup& environment) {
    auto proxies = parse_proxies(read_proxy_environment(environment));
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
            client = std::make_shared<HttpClient>(loop, settings, std::move(proxies.value()),
                                                  std::move(tls.value()));
            // The loop holds the client until it stops, and the client's sockets and timers
            // die on the loop's thread.
            loop.on_stop([client] { shut_down(*client); });
        } catch (const std::exception& error) {
            failure = client_setup_error({error.what()});
        }
    });
    if (failure) {
        return std::move(*failure);
    }
    return client;
}

void post_json(const std::shared_ptr<HttpClient>& client, std::string_view url,
               std::string_view body, HttpCompletion done) {
    std::shared_ptr<Exchange> exchange;
    try {
        exchange =
            std::allocate_shared<Exchange>(detail::RecyclingAllocator<Exchange>(), url, body);
    } catch (const std::bad_alloc&) {
        done(transport_error(url, FailureKind::other, "out of memory"));
        return;
    }
    exchange->client = client;
    exchange->deadline = std::chrono::steady_clock::now() + client->settings.total_timeout;
    exchange->method = http::verb::post;
    exchange->done = std::move(done);

    // Where the request starts: here when this is the loop's thread, else on the loop after
    // a hand-over; nowhere once the loop has stopped, since nothing would ever start it.
    enum class Route { stopped, here, handed_over };
    Route route = Route::handed_over;
    bool schedule = false;
    try {
        // The loop thread is the one that sets `stopped`: there it reads it without the lock.
        std::unique_lock<std::mutex> lock;
        const bool here = client->loop.on_loop_thread();
        if (!here) {
            lock = std::unique_lock(client->handed_over_mutex);
        }
        if (client->stopped) {
            route = Route::stopped;
        } else if (here) {
            route = Route::here;
        } else {
            auto& queue = client->handed_over;
            if (queue.full()) {
                queue.set_capacity(queue.empty() ? HANDED_OVER_ROOM : 2 * queue.capacity());
            }
            queue.push_back(exchange);
            schedule = !client->start_scheduled;
            client->start_scheduled = true;
        }
    } catch (const std::bad_alloc&) {
        finish(*exchange, transport_error(exchange->url, FailureKind::other, "out of memory"));
        return;
    }
    if (route == Route::stopped) {
        finish(*exchange,
               transport_error(exchange->url, FailureKind::other, "the HTTP client has stopped"));
        return;
    }
    if (route == Route::here) {
        // Behind whatever the loop already has to do: the answers that arrived together are
        // all read, and their times taken, before a request started by one of them goes out.
        // Every request started before that handler runs goes with it.
        auto& due = client->starts_due;
        try {
            due.push_back(exchange);
            if (!client->starts_posted) {
                asio::post(client->loop.context(),
                           detail::with_kept_memory([client] { start_due(client); }));
                client->starts_posted = true;
            }
        } catch (const std::bad_alloc&) {
            if (!due.empty() && due.back() == exchange) {
                due.pop_back();
            }
            finish(*exchange, transport_error(exchange->url, FailureKind::other, "out of memory"));
        }
        return;
    }
    if (!schedule) {
        return;
    }
    try {
        // Asio's own post, safe from any thread: no function object to allocate.
        asio::post(client->loop.context(), [client] { start_next(client); });
    } catch (const std::bad_alloc&) {
        {
            const std::lock_guard lock(client->handed_over_mutex);
            auto& queue = client->handed_over;
            queue.erase(std::remove(queue.begin(), queue.end(), exchange), queue.end());
            client->start_scheduled = false;
        }
        finish(*exchange, transport_error(exchange->url, FailureKind::other, "out of memory"));
    }
}

std::uint64_t connections_opened(const HttpClient& client) {
    return client.pool.opened();
}

}  // namespace tps
