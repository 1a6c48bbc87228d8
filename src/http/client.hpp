#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "common/small_callable.hpp"
#include "http/event_loop.hpp"
#include "http/proxy.hpp"

namespace tps {

struct HttpClientSettings {
    std::chrono::milliseconds total_timeout;  // from hand-over to the final answer's head
    // Idle connections kept, all origins together (a node reached under two names is still
    // one node).
    std::uint64_t max_idle;
    // Connections open at once, all origins together: at this count, those still swallowing
    // a body, then idle ones, are closed before a new one opens.
    std::uint64_t max_open;
    // An idle connection unused this long is closed.
    std::chrono::milliseconds idle_lifetime = std::chrono::seconds(90);
};

// The head of the final answer: what an answer is judged by. Its body is never read.
struct HttpHead {
    int status = 0;
    MonotonicClock::time_point arrived;  // when the blank line ending the head was parsed
};

// Called exactly once: on the loop thread, or on the caller's thread when the request could
// not even be handed over. Held in place: a callable of up to 96 bytes (an operation's own
// completion among what it captures) costs no allocation.
using HttpCompletion = SmallCallable<void(Result<HttpHead>), 96>;

struct HttpClient;  // shared by every request of the run; safe for concurrent use

// Builds the run's one client on `loop`, which must outlive every request: reads and checks
// the proxy variables once, prepares a TLS client context (the trust store is loaded when
// the first https connection needs it), and starts with an empty connection pool. Nothing is
// sent. The loop's stop() ends whatever the client still has under way.
Result<std::shared_ptr<HttpClient>> build_http_client(EventLoop& loop,
                                                      const HttpClientSettings& settings,
                                                      const EnvironmentLookup& environment);

// Sends one POST of a JSON body and reports the final answer's head or a transport error
// ("error sending request for url (URL)" with its causes). Redirects are followed (at most
// 10); the request is never sent twice.
// The URL and the body are copied into the request's own record before it returns.
void post_json(const std::shared_ptr<HttpClient>& client, std::string_view url,
               std::string_view body, HttpCompletion done);

// How many connections the client has opened so far (reports of connection reuse).
std::uint64_t connections_opened(const HttpClient& client);

}  // namespace tps
