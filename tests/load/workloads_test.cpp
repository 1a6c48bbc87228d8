// The three workloads: which wallets each request index uses, and what reaches the node.
#include "load/workloads.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/blocking_wait.hpp"
#include "http/event_loop.hpp"
#include "support/stand_in.hpp"

namespace tps {
namespace {

struct WorkloadFixture : ::testing::Test {
    void SetUp() override {
        auto started = EventLoop::start();
        ASSERT_TRUE(started.ok());
        loop = std::move(started.value());
        auto built = build_http_client(*loop, HttpClientSettings{std::chrono::seconds(10), 200},
                                       [](const char*) -> const char* { return nullptr; });
        ASSERT_TRUE(built.ok());
        client = built.value();
    }
    void TearDown() override {
        client.reset();
        loop->stop();
    }

    static std::shared_ptr<const WalletList> wallets(int count) {
        auto list = std::make_shared<WalletList>();
        for (int i = 0; i < count; ++i) {
            // Appended, not `"w" + std::string`: GCC 12 at -O3 warns falsely (-Wrestrict)
            // about the insert at the front that would make.
            std::string name = "w";
            name += std::to_string(i);
            list->push_back(Wallet::from_name(name));
        }
        return list;
    }

    static Result<Duration> run(const RequestFactory& factory, std::uint64_t index) {
        auto job = factory(index);
        return wait_for<Duration>(
            [&](std::function<void(Result<Duration>)> done) { job(std::move(done)); });
    }

    std::unique_ptr<EventLoop> loop;
    std::shared_ptr<HttpClient> client;
};

TEST_F(WorkloadFixture, IndicesWrapAroundTheWalletList) {
    test::StandIn node;
    const auto list = wallets(3);
    const auto factory = transaction_workload(client, list, node.base_url());
    for (const std::uint64_t index : {0ULL, 2ULL, 3ULL, 5ULL}) {
        ASSERT_TRUE(run(factory, index).ok());
    }
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 4U);
    const auto& w = *list;
    auto expect_pair = [](const test::LoggedRequest& request, const Wallet& from,
                          const Wallet& to) {
        EXPECT_NE(request.body.find(R"({"from":")" + from.address + R"(","to":")" + to.address +
                                    R"(","amount":0.001,)"),
                  std::string::npos)
            << request.body;
    };
    expect_pair(requests[0], w[0], w[1]);
    expect_pair(requests[1], w[2], w[0]);  // the last wallet sends to the first
    expect_pair(requests[2], w[0], w[1]);  // i and i + n choose the same wallets
    expect_pair(requests[3], w[2], w[0]);
}

TEST_F(WorkloadFixture, EachWorkloadCallsItsOwnOperation) {
    test::StandIn node;
    const auto list = wallets(2);
    ASSERT_TRUE(run(mixing_workload(client, list, node.base_url()), 1).ok());
    ASSERT_TRUE(run(paas_key_workload(client, list, node.base_url()), 3).ok());
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].target, "/api/v1/mixer/send");
    EXPECT_EQ(requests[0].body, R"({"from_address":")" + (*list)[1].address +
                                    R"(","to_address":")" + (*list)[0].address +
                                    R"(","amount":0.001,"pool_size_target":64})");
    EXPECT_EQ(requests[1].target, "/api/v1/privacy/paas/api-keys/generate");
    EXPECT_EQ(requests[1].body, R"({"wallet_address":")" + (*list)[1].address +
                                    R"(","tier":"free","expires_days":90})");
}

TEST_F(WorkloadFixture, ASingleWalletSendsToItself) {
    test::StandIn node;
    const auto list = wallets(1);
    ASSERT_TRUE(run(transaction_workload(client, list, node.base_url()), 7).ok());
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& address = (*list)[0].address;
    EXPECT_NE(requests[0].body.find(R"({"from":")" + address + R"(","to":")" + address + "\""),
              std::string::npos);
}

TEST_F(WorkloadFixture, AnEmptyWalletListFailsBeforeAnythingIsSent) {
    test::StandIn node;
    const auto none = wallets(0);
    for (const auto& factory : {transaction_workload(client, none, node.base_url()),
                                mixing_workload(client, none, node.base_url()),
                                paas_key_workload(client, none, node.base_url())}) {
        EXPECT_FALSE(run(factory, 0).ok());
    }
    EXPECT_EQ(node.stats().requests_total, 0U);
}

TEST_F(WorkloadFixture, MakingAJobSendsNothing) {
    test::StandIn node;
    const auto factory = transaction_workload(client, wallets(5), node.base_url());
    const auto job = factory(0);
    EXPECT_EQ(node.stats().requests_total, 0U);
}

}  // namespace
}  // namespace tps
