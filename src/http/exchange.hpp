#pragma once

// Internal to src/http/: the records of one request under way and of the client that runs it,
// and the steps of a request's life that its files share. Nothing outside the transport
// includes this header; the public face is http/client.hpp.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/circular_buffer.hpp>

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "http/block_recycler.hpp"
#include "http/client.hpp"
#include "http/connection.hpp"
#include "http/connection_pool.hpp"
#include "http/deadline_queue.hpp"
#include "http/event_loop.hpp"
#include "http/proxy.hpp"
#include "http/request_head.hpp"
#include "http/tls.hpp"

namespace tps {
namespace detail {

// What a hop's URL and method fix: where it goes and the head it sends. Made once per URL and
// method and kept by the client, so that the requests of a burst, which all go to the same
// few URLs, neither take their URL apart nor render their head again.
struct HopPlan {
    std::string url;
    boost::beast::http::verb method;
    Origin origin;
    RequestHead head;
};

// The bytes a request's record holds for its URL and its body together: a longer URL or body,
// or a chain of redirects that outgrows them, takes the rest from the heap. Every URL and body
// the benchmark sends fits.
inline constexpr std::size_t TEXT_BYTES = 768;

// One request, from hand-over to its one completion. Kept alive by the handler it waits on;
// made in a block that a finished request's record left (block_recycler.hpp). Where it is on its
// road is the state of the connection it holds (connecting, tunnelling, busy); between hops it
// holds none.
struct Exchange : std::enable_shared_from_this<Exchange> {
    // Written out, so that making one does not first zero it whole (its text bytes above all);
    // the URL and body are made at their size at once, in the record's own bytes.
    Exchange(std::string_view url_text, std::string_view body_text)
        : url(url_text, &text_memory), body(body_text, &text_memory) {}
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    std::shared_ptr<HttpClient> client;
    // The completion has been called (by the answer, an error, the time-out or the client's
    // stop); whatever still arrives for this request is ignored.
    bool finished = false;
    std::array<std::byte, TEXT_BYTES> text_bytes;
    std::pmr::monotonic_buffer_resource text_memory{text_bytes.data(), text_bytes.size()};
    std::pmr::string url{&text_memory};                                // of the current hop
    boost::beast::http::verb method = boost::beast::http::verb::post;  // of the current hop
    std::pmr::string body{&text_memory};  // of the current hop; kept for 307/308, dropped for a GET
    std::shared_ptr<const HopPlan> hop;   // the current hop's plan, once begin_hop has it
    LengthDigits length;                  // the Content-Length value the write points to
    std::optional<boost::beast::buffers_suffix<RequestBuffers>> unsent;  // the request's bytes
    std::shared_ptr<Connection> connection;                              // of the current hop
    unsigned redirects = 0;
    HttpCompletion done;

    // In the client's queue of requests under way: the total time-out.
    DeadlineLink deadline_link;
    std::chrono::steady_clock::time_point deadline;
};

}  // namespace detail

struct HttpClient {
    HttpClient(EventLoop& event_loop, const HttpClientSettings& client_settings,
               Proxies parsed_proxies, std::unique_ptr<TlsContext> tls_context);

    EventLoop& loop;  // borrowed: main owns it and stops it after the run
    HttpClientSettings settings;
    Proxies proxies;  // every proxy variable that is set, taken apart once
    std::unique_ptr<TlsContext> tls;

    // Requests handed over from other threads, started one per turn of the loop (see
    // start_next). Guarded by `handed_over_mutex`, held only to push or pop.
    std::mutex handed_over_mutex;
    // A ring that grows when full and keeps its room: a hand-over allocates nothing once it
    // has held a burst's first wave.
    boost::circular_buffer<std::shared_ptr<detail::Exchange>> handed_over;
    bool start_scheduled = false;
    // Set when the loop stops: a request handed over after that fails at once, on the
    // caller's thread, instead of waiting on a loop that will never run it. Written on the
    // loop thread under the mutex; read under it elsewhere, without it on the loop thread.
    bool stopped = false;

    // Loop thread only.
    // Requests started on the loop thread since its last turn, all started by one handler
    // behind whatever the loop already has to do (see post_json); then swapped with the
    // other, so that starting one may queue the next. Vectors that keep their room.
    std::vector<std::shared_ptr<detail::Exchange>> starts_due;
    std::vector<std::shared_ptr<detail::Exchange>> starts_running;
    bool starts_posted = false;
    ConnectionPool pool;
    // Where a request on a plain connection is gathered into one piece just before it is
    // written (connection_io.hpp, write_now).
    std::array<char, detail::GATHER_BYTES> gathered;
    boost::asio::ip::tcp::resolver resolver;
    DeadlineQueue<detail::Exchange> in_flight;
    // The plans of the URLs requested lately, newest last (see begin_hop).
    std::vector<std::shared_ptr<const detail::HopPlan>> hop_plans;
};

namespace detail {

// --- endings (exchange.cpp) ---

Error transport_error(std::string_view url, FailureKind kind, std::string cause);

// Calls the completion with `outcome`, once: a request already done ignores it. A completion
// that throws leaves its caller's count of outcomes unknown: that is a fatal stop, never
// swallowed.
void finish(Exchange& exchange, Result<HttpHead> outcome);

// Ends the request with a transport error of `kind`; the connection it held is closed, not
// reused.
void fail(Exchange& exchange, FailureKind kind, std::string cause);

// The kind of a failure to get an answer once the request went out on `connection`: closed
// or reset before any byte of an answer (on a reused or a new connection), or cut off in
// the middle of a head.
FailureKind lost_answer_kind(const Connection& connection);

// Runs one step of a request's life. Whatever a step throws (memory running out, above all)
// ends that request with a transport error; the loop and every other request go on. (Its
// completion's own failures never reach here: finish() stops the run on them.)
template <class Step>
void step(const std::shared_ptr<Exchange>& exchange, Step&& body) {
    try {
        std::forward<Step>(body)();
    } catch (const std::bad_alloc&) {
        fail(*exchange, FailureKind::other, "out of memory");
    } catch (const std::exception& failure) {
        fail(*exchange, FailureKind::other, failure.what());
    }
}

// True when `connection` no longer belongs to what `exchange` is waiting for.
inline bool stale(const Exchange& exchange, const Connection* connection) {
    return exchange.finished || exchange.connection.get() != connection;
}
inline bool stale(const Exchange& exchange, const std::shared_ptr<Connection>& connection) {
    return stale(exchange, connection.get());
}

// The handler of one wait on a request's road, with the guard that every such wait needs
// written once: when the wait completes, `next(exchange, connection, results...)` runs only if
// the request still waits on `connection` (it has not been answered, failed or timed out
// meanwhile, nor moved on to another connection), as one step. Each step then begins with
// its own `if (error) return fail(...);` and reads on from there.
template <class Next>
auto on_wait(const std::shared_ptr<Exchange>& exchange,
             const std::shared_ptr<Connection>& connection, Next next) {
    // Callable with exactly what `next` takes, so that Asio can tell its overloads apart.
    return [ exchange, connection, next ](auto&&... results) requires std::invocable < Next&,
           const std::shared_ptr<Exchange>
    &, const std::shared_ptr<Connection>&, decltype(results)... > {
        step(exchange, [&] {
            if (!stale(*exchange, connection)) {
                next(exchange, connection, std::forward<decltype(results)>(results)...);
            }
        });
    };
}

// --- the road of one hop ---

// Makes the current hop's request from `exchange.url` and sends it on a pooled connection
// or a new one (hop.cpp).
void begin_hop(const std::shared_ptr<Exchange>& exchange);

// Sends the current hop on an idle connection of its origin, or on a new one (hop.cpp).
void take_or_connect(const std::shared_ptr<Exchange>& exchange);

// Why a connection towards `origin` (to its proxy, when it has one) could not be made
// (connect.cpp).
std::string connect_failure(const boost::system::error_code& error, const Origin& origin);

// Opens a new connection for the current hop, through its proxy and into TLS as the origin
// asks, then sends (connect.cpp).
void connect(const std::shared_ptr<Exchange>& exchange);

// Writes the current hop's request on `exchange.connection` and reads until the final
// answer's head (send.cpp).
void send(const std::shared_ptr<Exchange>& exchange);

// Sends the request on to where a redirect's answer on `connection` points (hop.cpp).
void follow(const std::shared_ptr<Exchange>& exchange,
            const std::shared_ptr<Connection>& connection, int status);

}  // namespace detail
}  // namespace tps
