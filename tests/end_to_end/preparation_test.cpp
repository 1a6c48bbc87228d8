// Wallets, funding and warm-up as the node sees them.
#include <gtest/gtest.h>

#include <string>

#include "run_output.hpp"

namespace tps::test {
namespace {

TEST(PreparationTest, FundsTheFirstTenThenWarmsUpPacedAndCountsOnlySuccesses) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    // Of the ten funding attempts, 200 429 200 503 200 200 429 200 503 200: six succeed.
    const auto run = run_benchmark_binary({"--on", "faucet=cycle:200/429/200/503/200"});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_NE(run.stdout_text.find("\n✅ Funded 6 wallets (faucet may be limited)\n"),
              std::string::npos)
        << run.stdout_text;

    std::vector<LoggedRequest> funding;
    std::vector<LoggedRequest> warm_up;
    for (const auto& request : run.requests) {
        if (request.endpoint == "faucet") {
            funding.push_back(request);
        } else if (request.endpoint == "transactions" && warm_up.size() < 20) {
            warm_up.push_back(request);
        }
    }
    ASSERT_EQ(funding.size(), 10U);
    ASSERT_EQ(warm_up.size(), 20U);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(funding[i].body, R"({"address":")" + address_of(i) + R"("})") << i;
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_NE(warm_up[i].body.find(R"({"from":")" + address_of(i) + R"(","to":")" +
                                       address_of(i + 1) + R"(","amount":0.001,"timestamp":")"),
                  std::string::npos)
            << i << ": " << warm_up[i].body;
    }
    // One request at a time, each followed by its pause (the tenth attempt's pause comes
    // before the first warm-up transaction).
    for (std::size_t i = 1; i < funding.size(); ++i) {
        EXPECT_GE(funding[i].arrival_ns - *funding[i - 1].answer_ns, 50'000'000) << i;
    }
    EXPECT_GE(warm_up[0].arrival_ns - *funding.back().answer_ns, 50'000'000);
    for (std::size_t i = 1; i < warm_up.size(); ++i) {
        EXPECT_GE(warm_up[i].arrival_ns - *warm_up[i - 1].answer_ns, 10'000'000) << i;
    }
    // Only wallets 0 to 9 are ever offered to the faucet.
    EXPECT_EQ(run.stats->requests.faucet, 10U);
}

}  // namespace
}  // namespace tps::test
