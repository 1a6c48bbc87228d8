#include "node_api/operations.hpp"

#include <chrono>
#include <string>

#include "http/status_text.hpp"
#include "node_api/request_bodies.hpp"
#include "run_parameters.hpp"

namespace tps {
namespace {

// The request's URL and body are written into buffers that this thread reuses: post_json
// copies both into the request's own record before it returns.
std::string_view url_of(std::string_view base_url, std::string_view path) {
    thread_local std::string url;
    url.assign(base_url).append(path);
    return url;
}

std::string& body_buffer() {
    thread_local std::string body;
    return body;
}

// The one verdict of every operation: the answer's head if its status is 200-299, else the
// operation's status error ("<prefix><code> <reason>"), else the transport error as it came.
Result<HttpHead> judged(Result<HttpHead> answer, std::string_view error_prefix) {
    if (answer.ok() && (answer.value().status < 200 || answer.value().status > 299)) {
        const int status = answer.value().status;
        return Error{
            std::string(error_prefix) + status_text(status), {}, {FailureKind::status, status}};
    }
    return answer;
}

// The latency covers everything from `start` to the head: URL, body, timestamp, JSON, the
// connection and the exchange. The status is examined only after the clock has stopped.
void post_timed(const NodeApi& api, MonotonicClock::time_point start, std::string_view url,
                std::string_view body, std::string_view error_prefix, LatencyCompletion&& done) {
    post_json(api.client, url, body,
              [start, error_prefix, done = std::move(done)](Result<HttpHead> answer) {
                  auto verdict = judged(std::move(answer), error_prefix);
                  if (!verdict.ok()) {
                      done(std::move(verdict.error()));
                      return;
                  }
                  done(duration_between(start, verdict.value().arrived));
              });
}

}  // namespace

void fund_wallet(const NodeApi& api, std::string_view address, DoneCompletion done) {
    auto& body = body_buffer();
    write_faucet_json(body, address);
    post_json(api.client, url_of(api.base_url, "/api/v1/faucet"), body,
              [done = std::move(done)](Result<HttpHead> answer) {
                  auto verdict = judged(std::move(answer), "Faucet request failed: ");
                  if (!verdict.ok()) {
                      done(std::move(verdict.error()));
                      return;
                  }
                  done(Done{});
              });
}

void send_transaction(const NodeApi& api, std::string_view from, std::string_view to, double amount,
                      LatencyCompletion done) {
    const auto start = MonotonicClock::now();
    const auto url = url_of(api.base_url, "/api/v1/transactions/send");
    auto& body = body_buffer();
    write_transaction_json(body, from, to, amount, std::chrono::system_clock::now());
    post_timed(api, start, url, body, "Transaction failed: ", std::move(done));
}

void send_mixing_transaction(const NodeApi& api, std::string_view from, std::string_view to,
                             double amount, LatencyCompletion done) {
    const auto start = MonotonicClock::now();
    const auto url = url_of(api.base_url, "/api/v1/mixer/send");
    auto& body = body_buffer();
    write_mixing_json(body, from, to, amount, POOL_SIZE_TARGET);
    post_timed(api, start, url, body, "Mixing failed: ", std::move(done));
}

void generate_paas_key(const NodeApi& api, std::string_view wallet_address,
                       LatencyCompletion done) {
    const auto start = MonotonicClock::now();
    const auto url = url_of(api.base_url, "/api/v1/privacy/paas/api-keys/generate");
    auto& body = body_buffer();
    write_paas_key_json(body, wallet_address, PAAS_TIER, PAAS_KEY_LIFETIME_DAYS);
    post_timed(api, start, url, body, "PaaS key generation failed: ", std::move(done));
}

}  // namespace tps
