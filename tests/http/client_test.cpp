// The HTTP client against misbehaving nodes on loopback: redirects, endless bodies,
// time-outs, dead connections, proxies and many requests at once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.hpp"

namespace tps::test {
namespace {

std::string faucet_body() {
    return R"({"address":")" + WALLET_0 + R"("})";
}

TEST(HttpClientTest, FollowsRedirectsAndJudgesOnlyTheFinalAnswer) {
    for (const char* code : {"301", "302", "303", "307", "308"}) {
        SCOPED_TRACE(code);
        StandIn node({"--on", std::string("faucet=redirect:") + code + ":/__stand_in/ok"});
        const ClientFixture fixture;
        EXPECT_TRUE(fixture.fund(node.base_url(), WALLET_0).ok());
        const auto requests = node.requests();
        ASSERT_EQ(requests.size(), 2U);
        EXPECT_EQ(requests[1].target, "/__stand_in/ok");
        // 307 and 308 keep the POST and its body; the others turn into a GET without one.
        const bool keeps_post = std::string(code) == "307" || std::string(code) == "308";
        EXPECT_EQ(requests[1].method, keeps_post ? "POST" : "GET");
        EXPECT_EQ(requests[1].body, keeps_post ? requests[0].body : "");
    }
}

TEST(HttpClientTest, ARedirectLoopEndsAfterTenRedirectsAsATransportError) {
    StandIn node({"--on", "transactions=redirect-self:307"});
    const ClientFixture fixture;
    const auto outcome = fixture.transaction(node.base_url(), WALLET_0, WALLET_1);
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().message.find("error sending request"), std::string::npos);
    ASSERT_EQ(outcome.error().causes.size(), 1U);
    EXPECT_NE(outcome.error().causes[0].find("redirects"), std::string::npos)
        << outcome.error().causes[0];
    EXPECT_EQ(node.stats().requests.transactions, 11U);  // the first, then ten followed
}

TEST(HttpClientTest, AnEndlessBodyIsJudgedAtItsHeadAndHoldsNothing) {
    StandIn node({"--on", "mixer=endless-body"});
    const ClientFixture fixture;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        const auto outcome = fixture.mixing(node.base_url(), WALLET_0, WALLET_1);
        ASSERT_TRUE(outcome.ok());
        EXPECT_LT(millis(outcome.value()), 1000.0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The client lets go of those connections soon after; none stays open for long.
    const auto stats = node.wait_for_stats(
        [](const StandInStats& s) { return s.connections_open == 0; }, std::chrono::seconds(5));
    EXPECT_EQ(stats.connections_open, 0U);
}

TEST(HttpClientTest, SmallBodiesKeepTheConnectionLargeOnesCostIt) {
    StandIn node({"--on", "faucet=body:2000", "--on", "paas=body:1000000"});
    const ClientFixture fixture;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(fixture.fund(node.base_url(), WALLET_0).ok());
    }
    EXPECT_EQ(node.stats().connections_accepted, 1U);
    for (int i = 0; i < 3; ++i) {
        const auto outcome = fixture.paas_key(node.base_url(), WALLET_0);
        ASSERT_TRUE(outcome.ok());
    }
    // The first reuses the pooled connection; each one's body closes its connection, so the
    // next opens a new one.
    EXPECT_EQ(node.stats().connections_accepted, 3U);
}

TEST(HttpClientTest, ANodeThatNeverAnswersTimesOut) {
    StandIn node({"--on", "transactions=hang"});
    const ClientFixture fixture({}, std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = fixture.transaction(node.base_url(), WALLET_0, WALLET_1);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(outcome.ok());
    ASSERT_EQ(outcome.error().causes.size(), 1U);
    EXPECT_NE(outcome.error().causes[0].find("timed out"), std::string::npos)
        << outcome.error().causes[0];
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(HttpClientTest, StoppingTheLoopEndsRequestsStillUnderWay) {
    StandIn node({"--on", "faucet=hang"});
    const ClientFixture fixture;
    auto promise = std::make_shared<std::promise<Result<HttpHead>>>();
    auto answer = promise->get_future();
    post_json(fixture.client, node.base_url() + "/api/v1/faucet", faucet_body(),
              [promise](Result<HttpHead> head) { promise->set_value(std::move(head)); });
    node.wait_for_stats([](const StandInStats& s) { return s.in_flight == 1; });
    fixture.loop->stop();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(answer.get().ok());
}

TEST(HttpClientTest, MalformedAnswersAndClosedConnectionsAreTransportErrors) {
    StandIn node({"--on", "mixer=malformed", "--on", "paas=close"});
    const ClientFixture fixture;
    EXPECT_FALSE(fixture.mixing(node.base_url(), WALLET_0, WALLET_1).ok());
    EXPECT_FALSE(fixture.paas_key(node.base_url(), WALLET_0).ok());
}

TEST(HttpClientTest, ARequestIsNeverSentTwiceWhenAReusedConnectionDies) {
    // The faucet opens a connection that stays in the pool; the transaction reuses it and
    // the node closes it after reading the request without answering. The client must not
    // send the transaction again on a new connection.
    StandIn node({"--on", "transactions=close"});
    const ClientFixture fixture;
    ASSERT_TRUE(fixture.fund(node.base_url(), WALLET_0).ok());
    const auto outcome = fixture.transaction(node.base_url(), WALLET_0, WALLET_1);
    EXPECT_FALSE(outcome.ok());
    ASSERT_TRUE(fixture.fund(node.base_url(), WALLET_0).ok());
    const auto stats = node.stats();
    EXPECT_EQ(stats.requests.transactions, 1U);
    EXPECT_EQ(stats.requests.faucet, 2U);
}

TEST(HttpClientTest, ProxyVariablesChooseWhereRequestsGo) {
    StandIn node;
    StandIn proxy;
    const auto proxy_url = proxy.base_url();
    struct Case {
        const char* label;
        Environment environment;
        bool through_proxy;
    };
    const std::vector<Case> cases = {
        {"none", {}, false},
        {"http_proxy", {{"http_proxy", proxy_url}}, true},
        {"ALL_PROXY", {{"ALL_PROXY", proxy_url}}, true},
        {"https_only", {{"HTTPS_PROXY", proxy_url}}, false},
        {"no_proxy_address", {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "127.0.0.1"}}, false},
        {"no_proxy_other", {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "example.com"}}, true},
        {"cgi", {{"HTTP_PROXY", proxy_url}, {"REQUEST_METHOD", "GET"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto node_before = node.stats().requests_total;
        const auto proxy_before = proxy.stats().requests_total;
        const ClientFixture fixture(c.environment);
        (void)fixture.fund(node.base_url(), WALLET_0);
        EXPECT_EQ(node.stats().requests_total - node_before, c.through_proxy ? 0U : 1U);
        EXPECT_EQ(proxy.stats().requests_total - proxy_before, c.through_proxy ? 1U : 0U);
    }
    // Through a proxy the request names the node's whole address.
    const auto proxied = proxy.requests();
    ASSERT_FALSE(proxied.empty());
    EXPECT_EQ(proxied.front().target, node.base_url() + "/api/v1/faucet");
}

TEST(HttpClientTest, ManyThreadsShareOneClient) {
    StandIn node({"--on", "all=delay:5-20"});
    const ClientFixture fixture;
    std::atomic<int> succeeded{0};
    std::vector<std::thread> senders;
    senders.reserve(8);
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([&] {
            std::vector<std::future<Result<HttpHead>>> answers;
            for (int i = 0; i < 50; ++i) {
                auto promise = std::make_shared<std::promise<Result<HttpHead>>>();
                answers.push_back(promise->get_future());
                post_json(
                    fixture.client, node.base_url() + "/api/v1/faucet", faucet_body(),
                    [promise](Result<HttpHead> head) { promise->set_value(std::move(head)); });
            }
            for (auto& answer : answers) {
                auto head = answer.get();
                if (head.ok() && head.value().status == 200) {
                    ++succeeded;
                }
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(succeeded.load(), 400);
    EXPECT_LE(node.stats().in_flight_peak, 400U);
    EXPECT_EQ(connections_opened(*fixture.client), node.stats().connections_accepted);
}

TEST(HttpClientTest, IdleConnectionsAreKeptForTheNextBurst) {
    StandIn node({"--on", "all=delay:20"});
    const ClientFixture fixture;
    auto burst = [&] {
        std::vector<std::future<Result<HttpHead>>> answers;
        for (int i = 0; i < 200; ++i) {
            auto promise = std::make_shared<std::promise<Result<HttpHead>>>();
            answers.push_back(promise->get_future());
            post_json(fixture.client, node.base_url() + "/api/v1/faucet", faucet_body(),
                      [promise](Result<HttpHead> head) { promise->set_value(std::move(head)); });
        }
        for (auto& answer : answers) {
            ASSERT_TRUE(answer.get().ok());
        }
    };
    burst();
    burst();
    // Had the pool let go of the first burst's connections, the second would have opened
    // up to 200 more. It may open a few when the first burst had fewer in flight at once.
    EXPECT_LE(node.stats().connections_accepted, 200U);
}

}  // namespace
}  // namespace tps::test
