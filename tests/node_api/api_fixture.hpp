/*
 * Gives tests of the HTTP client and the node's operations a running event loop with a client on
 * it, and turns the callback interfaces into calls that return their outcome. Each helper starts a
 * request from the test's thread and blocks there until the completion has run, so none may be
 * called from the loop's own thread. The base URL is passed per call, which lets one client talk
 * to several nodes.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/blocking_wait.hpp"
#include "http/client.hpp"
#include "http/event_loop.hpp"
#include "node_api/operations.hpp"
#include "support/fake_environment.hpp"
#include "support/known_wallets.hpp"
#include "support/stand_in.hpp"

namespace tps::test {

// NOLINTNEXTLINE(cert-err58-cpp)
inline const std::string WALLET_0{WALLET_0_ADDRESS};
// NOLINTNEXTLINE(cert-err58-cpp)
inline const std::string WALLET_1{WALLET_1_ADDRESS};

inline std::string faucet_body() {
    return R"({"address":")" + WALLET_0 + R"("})";
}

// An event loop and a client of the run's settings (or the given ones), with no proxy
// variables unless given.
struct ClientFixture {
    // Fills in the settings and delegates, so both ways of building end in the one constructor
    // that starts the loop.
    explicit ClientFixture(const Environment& environment = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(60))
        : ClientFixture(HttpClientSettings{timeout, 200, 200}, environment) {}
    explicit ClientFixture(const HttpClientSettings& settings,
                           const Environment& environment = {}) {
        auto started = EventLoop::start();
        EXPECT_TRUE(started.ok());
        loop = std::move(started.value());
        // Proxy variables are looked up in the given map and not in the process's environment, so
        // the machine's own proxy settings can't change a test.
        auto built = build_http_client(*loop, settings, lookup_in(environment));
        EXPECT_TRUE(built.ok());
        client = built.value();
    }
    ClientFixture(const ClientFixture&) = delete;
    ClientFixture& operator=(const ClientFixture&) = delete;
    // The client goes first, while the loop it was built on is still running; stopping the loop
    // comes last.
    ~ClientFixture() {
        client.reset();
        loop->stop();
    }

    // One POST of a faucet body to `url`, straight through the client.
    Result<HttpHead> post(const std::string& url) const {
        // Capturing by reference is fine here: the call doesn't return before the completion has
        // been called, so `url` stays valid.
        return wait_for<HttpHead>(
            [&](HttpCompletion done) { post_json(client, url, faucet_body(), std::move(done)); });
    }
    // `count` such POSTs handed over at once; their outcomes in order.
    std::vector<Result<HttpHead>> post_all(const std::string& url, int count) const {
        std::vector<std::future<Result<HttpHead>>> answers;
        answers.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Shared with the completion, since this loop's own handle ends with the iteration,
            // long before the answer arrives.
            auto promise = std::make_shared<std::promise<Result<HttpHead>>>();
            answers.push_back(promise->get_future());
            post_json(client, url, faucet_body(),
                      [promise](Result<HttpHead> head) { promise->set_value(std::move(head)); });
        }
        std::vector<Result<HttpHead>> outcomes;
        outcomes.reserve(answers.size());
        // Waits in the order of sending, whatever order the answers take: if the third comes
        // first, its future simply holds it until its turn. A count of 0 gives an empty list.
        for (auto& answer : answers) {
            outcomes.push_back(answer.get());
        }
        return outcomes;
    }

    // The node's operations through this client, at `base`.
    NodeApi api(const std::string& base) const { return NodeApi{client, base}; }

    Result<Done> fund(const std::string& base, const std::string& address) const {
        return wait_for<Done>(
            [&](DoneCompletion done) { fund_wallet(api(base), address, std::move(done)); });
    }
    // The amount can be chosen here, while mixing() below always sends 0.001.
    Result<Latency> transaction(const std::string& base, const std::string& from,
                                const std::string& to, double amount = 0.001) const {
        return wait_for<Latency>([&](LatencyCompletion done) {
            send_transaction(api(base), from, to, amount, std::move(done));
        });
    }
    Result<Latency> mixing(const std::string& base, const std::string& from,
                           const std::string& to) const {
        return wait_for<Latency>([&](LatencyCompletion done) {
            send_mixing_transaction(api(base), from, to, 0.001, std::move(done));
        });
    }
    Result<Latency> paas_key(const std::string& base, const std::string& owner) const {
        return wait_for<Latency>(
            [&](LatencyCompletion done) { generate_paas_key(api(base), owner, std::move(done)); });
    }

    std::unique_ptr<EventLoop> loop;
    std::shared_ptr<HttpClient> client;
};

// Keeps the fraction: 2 s and 500,000 ns give 2000.5.
inline double millis(Duration duration) {
    return static_cast<double>(duration.secs) * 1000.0 + duration.nanos / 1e6;
}

}  // namespace tps::test
