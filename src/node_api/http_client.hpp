#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "common/runtime.hpp"
#include "node_api/proxy.hpp"

namespace tps {

struct HttpClientSettings {
    std::chrono::milliseconds total_timeout;  // from hand-over to the final answer's head
    std::uint64_t max_idle_connections;       // idle connections kept for reuse afterwards
};

// The head of the final answer: what an answer is judged by. Its body is never read.
struct HttpHead {
    long status = 0;
    MonotonicClock::time_point arrived;  // when the blank line ending the head was seen
};

// Called exactly once, on the runtime's loop thread (or on the caller's thread when the
// request cannot even be handed over).
using HttpCompletion = std::function<void(Result<HttpHead>)>;

struct HttpClient;  // shared by every request of the run; safe for concurrent use

// Builds the run's one client on `runtime`: reads the proxy variables once, prepares a
// TLS client context, and sizes the connection pool. Nothing is sent.
Result<std::shared_ptr<HttpClient>> build_http_client(const std::shared_ptr<Runtime>& runtime,
                                                      const HttpClientSettings& settings,
                                                      const EnvironmentLookup& environment);

// Sends one POST of a JSON body and reports the final answer's head or a transport error.
// Redirects are followed (at most 10); the request is never sent twice.
void post_json(const std::shared_ptr<HttpClient>& client, std::string url, std::string body,
               HttpCompletion done);

// How many connections the client has opened so far (for reports of connection reuse).
std::uint64_t connections_opened(const HttpClient& client);

}  // namespace tps
