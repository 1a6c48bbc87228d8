// The three workloads against the stand-in node: each sends its own operation with the
// wallets its request index picks.
#include "load/workloads.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/blocking_wait.hpp"
#include "http/event_loop.hpp"
#include "support/stand_in.hpp"

namespace tps {
namespace {

// A fresh node, loop and client for each test, so the node's request log and counts hold only what
// that test sent.
struct WorkloadFixture : ::testing::Test {
    void SetUp() override {
        auto started = EventLoop::start();
        ASSERT_TRUE(started.ok());
        loop = std::move(started.value());
        auto built =
            build_http_client(*loop, HttpClientSettings{std::chrono::seconds(10), 200, 200},
                              [](const char*) -> const char* { return nullptr; });
        ASSERT_TRUE(built.ok());
        api = NodeApi{built.value(), node.base_url()};
    }
    // The client is let go while its loop still runs, and only then is the loop stopped.
    void TearDown() override {
        api.client.reset();
        loop->stop();
    }

    // Turns the sender's callback into a return value by blocking the test's thread until the
    // outcome arrives; the loop answers on another thread.
    static Result<Duration> send(const RequestSender& sender, std::uint64_t index) {
        return wait_for<Duration>([&](RequestCompletion done) { sender(index, std::move(done)); });
    }

    // Declared first and so destroyed last: the node outlives the client and loop that talk to it.
    test::StandIn node;
    std::unique_ptr<EventLoop> loop;
    NodeApi api;
};

TEST_F(WorkloadFixture, EachWorkloadSendsItsOwnOperationWithTheWalletsOfItsIndex) {
    const auto wallets = std::make_shared<const WalletList>(derive_wallets(3));
    const std::string& w1 = (*wallets)[1].address;
    const std::string& w2 = (*wallets)[2].address;
    struct Case {
        Operation operation;
        const char* target;
        std::string body_start;  // the transaction's timestamp differs from run to run
    };
    // Index 4 picks sender 4 mod 3 = 1 and receiver 2; the key request has no receiver and names
    // the sender alone. The texts are compared literally, so the order of the JSON fields matters.
    const Case cases[] = {
        {Operation::transaction, "/api/v1/transactions/send",
         R"({"from":")" + w1 + R"(","to":")" + w2 + R"(","amount":0.25,"timestamp":")"},
        {Operation::mixing, "/api/v1/mixer/send",
         R"({"from_address":")" + w1 + R"(","to_address":")" + w2 +
             R"(","amount":0.25,"pool_size_target":64})"},
        {Operation::paas_key, "/api/v1/privacy/paas/api-keys/generate",
         R"({"wallet_address":")" + w1 + R"(","tier":"free","expires_days":90})"},
    };
    for (const Case& c : cases) {
        // Index 4 of 3 wallets: from wallet 1 to wallet 2.
        ASSERT_TRUE(send(workload(c.operation, api, wallets, 0.25), 4).ok());
    }
    // Each send was waited for before the next, so the log is in the order of the cases.
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].target);
        EXPECT_EQ(requests[i].target, cases[i].target);
        // Only the prefix is compared, as long as the expected text. A shorter body is cut to what
        // it has and simply differs.
        EXPECT_EQ(requests[i].body.substr(0, cases[i].body_start.size()), cases[i].body_start);
    }
}

TEST_F(WorkloadFixture, AnEmptyWalletListFailsBeforeAnythingIsSent) {
    const auto none = std::make_shared<const WalletList>();
    for (const Operation operation :
         {Operation::transaction, Operation::mixing, Operation::paas_key}) {
        // The failure comes through the completion like any other outcome, so a burst could count
        // it; nothing is thrown to the caller.
        const auto outcome = send(workload(operation, api, none, 0.001), 0);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message, "no wallet to send from");
    }
    EXPECT_EQ(node.stats().requests_total, 0U);
}

TEST_F(WorkloadFixture, MakingAWorkloadSendsNothing) {
    // The sender is built but never called, so any request at the node would come from building
    // it.
    const auto sender = workload(Operation::transaction, api,
                                 std::make_shared<const WalletList>(derive_wallets(5)), 0.001);
    EXPECT_EQ(node.stats().requests_total, 0U);
}

}  // namespace
}  // namespace tps
