// Whole runs of the real binary against the stand-in node in a private network.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <utility>

#include "run_output.hpp"

namespace tps::test {
namespace {

std::string field(const std::string& body, const std::string& key) {
    const std::regex pattern("\"" + key + "\":\"([0-9a-f]{40})\"");
    std::smatch match;
    return std::regex_search(body, match, pattern) ? match[1].str() : std::string();
}

// The figure after `label` on the line that starts with it, e.g. "  • P99: " -> "12".
std::string figure_after(const std::string& output, const std::string& label,
                         std::size_t occurrence) {
    std::size_t at = 0;
    for (std::size_t i = 0; i <= occurrence; ++i) {
        at = output.find(label, i == 0 ? 0 : at + 1);
        if (at == std::string::npos) {
            return {};
        }
    }
    const auto start = at + label.size();
    const auto end = output.find_first_not_of("0123456789.", start);
    return output.substr(start, end - start);
}

TEST(WholeRunTest, AHealthyNodeGetsEveryRequestOnceWithinTheLimits) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    const auto run = run_benchmark_binary({});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "");
    expect_output_matches(run.stdout_text, expected_run_output(10, the_three_tests(500, 200, 100)));

    // The summary repeats the reports' figures.
    for (std::size_t test = 0; test < 3; ++test) {
        EXPECT_EQ(figure_after(run.stdout_text, "⚡ Actual TPS: ", test),
                  figure_after(run.stdout_text, "  TPS: ", test));
        EXPECT_EQ(figure_after(run.stdout_text, "  • Median (P50): ", test),
                  figure_after(run.stdout_text, "  Latency P50: ", test));
        EXPECT_EQ(figure_after(run.stdout_text, "  • P99: ", test),
                  figure_after(run.stdout_text, "ms, P99: ", test));
    }

    ASSERT_TRUE(run.stats.has_value());
    const auto& stats = *run.stats;
    EXPECT_EQ(stats.requests.faucet, 10U);
    EXPECT_EQ(stats.requests.transactions, 520U);
    EXPECT_EQ(stats.requests.mixer, 200U);
    EXPECT_EQ(stats.requests.paas, 100U);
    EXPECT_EQ(stats.requests.other, 0U);
    EXPECT_LE(stats.in_flight_peak, 200U);
    // The warm-up's connection, then one burst's worth reused by the later tests.
    EXPECT_LE(stats.connections_accepted, 201U);
    EXPECT_LE(stats.connections_open_peak, 201U);

    // Test 1: request i from wallet i mod 100 to the next, so every ordered pair of
    // neighbours five times; Test 2 twice; Test 3 each wallet once.
    const auto transactions = on_endpoint(run.requests, "transactions");
    ASSERT_EQ(transactions.size(), 520U);
    std::map<std::pair<std::string, std::string>, int> pairs;
    for (std::size_t i = 20; i < transactions.size(); ++i) {
        ++pairs[{field(transactions[i].body, "from"), field(transactions[i].body, "to")}];
    }
    ASSERT_EQ(pairs.size(), 100U);
    for (int w = 0; w < 100; ++w) {
        EXPECT_EQ((pairs[{address_of(w), address_of((w + 1) % 100)}]), 5) << "wallet " << w;
    }
    const auto mixes = on_endpoint(run.requests, "mixer");
    std::map<std::pair<std::string, std::string>, int> mix_pairs;
    for (const auto& request : mixes) {
        ++mix_pairs[{field(request.body, "from_address"), field(request.body, "to_address")}];
    }
    for (int w = 0; w < 100; ++w) {
        EXPECT_EQ((mix_pairs[{address_of(w), address_of((w + 1) % 100)}]), 2) << "wallet " << w;
    }
    const auto keys = on_endpoint(run.requests, "paas");
    std::map<std::string, int> owners;
    for (const auto& request : keys) {
        ++owners[field(request.body, "wallet_address")];
    }
    ASSERT_EQ(owners.size(), 100U);

    // Two seconds of quiet after the first two tests' reports.
    ASSERT_FALSE(mixes.empty());
    ASSERT_FALSE(keys.empty());
    const auto last_answer = [](const std::vector<LoggedRequest>& requests) {
        std::int64_t last = 0;
        for (const auto& r : requests) {
            last = std::max(last, r.answer_ns.value_or(r.arrival_ns));
        }
        return last;
    };
    const auto first_arrival = [](const std::vector<LoggedRequest>& requests) {
        std::int64_t first = INT64_MAX;
        for (const auto& r : requests) {
            first = std::min(first, r.arrival_ns);
        }
        return first;
    };
    EXPECT_GE(first_arrival(mixes) - last_answer(transactions), 2'000'000'000);
    EXPECT_GE(first_arrival(keys) - last_answer(mixes), 2'000'000'000);
}

TEST(WholeRunTest, MixedFailuresGiveExactCountsAndPercentages) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    // Transactions: every 4th answer is 500. The warm-up's 20 use five whole cycles, so Test 1
    // sees 125 failures. Mixing always fails; every other key request is refused.
    const auto run = run_benchmark_binary({"--on", "faucet=status:429", "--on",
                                           "transactions=cycle:200/200/200/500", "--on",
                                           "mixer=status:503", "--on", "paas=cycle:200/429"});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    expect_output_matches(run.stdout_text, expected_run_output(0, the_three_tests(375, 0, 50)));
    EXPECT_NE(run.stdout_text.find("✅ Successful: 375 (75.0%)\n❌ Failed: 125 (25.0%)"),
              std::string::npos);
    EXPECT_NE(run.stdout_text.find("\nPrivacy Mixing\n  TPS: 0.00\n  Success Rate: 0.0%\n\n"),
              std::string::npos);
    ASSERT_TRUE(run.stats.has_value());
    EXPECT_EQ(run.stats->answers(500), 5U + 125U);
    EXPECT_EQ(run.stats->answers(503), 200U);
    EXPECT_EQ(run.stats->answers(429), 10U + 50U);
}

TEST(WholeRunTest, AnswersWhoseBodiesNeverEndHoldNothingHostage) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    // Every answer is a 200 head followed by a body that never ends. Each request is judged
    // at its head; the run ends on time, with the last test's bodies still coming.
    const auto started = std::chrono::steady_clock::now();
    const auto run = run_benchmark_binary({"--on", "all=endless-body"});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "");
    expect_output_matches(run.stdout_text, expected_run_output(10, the_three_tests(500, 200, 100)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // A connection still receiving a body is closed before a new one opens: the node never
    // holds more than a burst's worth of the client's connections, plus a few whose close it
    // has not handled yet and one that may be reading the counters.
    EXPECT_LE(run.stats->connections_open_peak, 200U + 20U + 1U);
}

TEST(WholeRunTest, NoNodeListeningStillReportsEverythingAndExitsZero) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    // Arguments are ignored, whatever they say.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"--help", "-x", "9"}}) {
        const auto run = run_benchmark_binary({}, false, arguments);
        EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
        EXPECT_EQ(run.stderr_text, "");
        expect_output_matches(run.stdout_text, expected_run_output(0, the_three_tests(0, 0, 0)));
    }
}

}  // namespace
}  // namespace tps::test
