// What a whole run prints, as a list of expected lines: fixed texts exactly, figures by
// pattern. Counts and percentages are fixed by the node's behaviour, so they are exact too.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "node_api/wallet.hpp"
#include "support/netns_runner.hpp"

namespace tps::test {

// The address of the run's wallet number `index` (benchmark_wallet_<index>).
inline std::string address_of(int index) {
    // Worked out from the name alone, so a test can compare it with the addresses in logged
    // requests without asking the run for its wallets.
    return Wallet::from_name("benchmark_wallet_" + std::to_string(index)).address;
}

// One line of output without its line end. With pattern set, text is a regular expression that has
// to match the whole line; otherwise it is compared literally. expected_run_output builds the list
// and expect_output_matches walks it against the real output.
struct ExpectedLine {
    std::string text;
    bool pattern = false;
};

// The percentages are kept as printed text because they go into lines that are compared exactly.
// The failed count is not stored but taken as total minus successful, and a successful count of 0
// also removes the latency lines.
struct ExpectedTest {
    std::string header;      // the line that introduces it
    std::string name;        // as given to the runner
    std::string upper_name;  // as shown in the report's title
    std::uint64_t total = 0;
    std::uint64_t successful = 0;
    std::string success_percent;
    std::string failure_percent;
};

// Takes the successes of each test; the totals are fixed at 500, 200 and 100. No count may exceed
// its total, since the unsigned subtraction for the failures would wrap around. For example, ok1 =
// 375 gives "75.0" and, from the 125 failures, "25.0".
inline std::vector<ExpectedTest> the_three_tests(std::uint64_t ok1, std::uint64_t ok2,
                                                 std::uint64_t ok3) {
    // The casts come before the division, as integers would give 0 for any part smaller than the
    // whole. Fixed notation with one decimal gives "0.0" and "100.0" at the ends.
    auto percent = [](std::uint64_t part, std::uint64_t whole) {
        std::ostringstream text;
        text.setf(std::ios::fixed);
        text.precision(1);
        text << static_cast<double>(part) / static_cast<double>(whole) * 100.0;
        return text.str();
    };
    return {
        {"🧪 Test 1: Standard Transaction Throughput", "Standard Transactions",
         "STANDARD TRANSACTIONS", 500, ok1, percent(ok1, 500), percent(500 - ok1, 500)},
        {"🧪 Test 2: Privacy Mixing Throughput", "Privacy Mixing", "PRIVACY MIXING", 200, ok2,
         percent(ok2, 200), percent(200 - ok2, 200)},
        {"🧪 Test 3: PaaS API Key Generation Throughput", "PaaS API Keys", "PAAS API KEYS", 100,
         ok3, percent(ok3, 100), percent(100 - ok3, 100)},
    };
}

// funded is the number of wallets the faucet accepted: 10 with a healthy node, 0 when it refuses
// or nothing listens. The order of the calls below is the order of the printed lines, blank ones
// included.
inline std::vector<ExpectedLine> expected_run_output(int funded,
                                                     const std::vector<ExpectedTest>& tests) {
    // Parentheses are needed here: with braces this would be a string of two characters, the one
    // with code 80 and '='.
    const std::string separator(80, '=');
    std::vector<ExpectedLine> lines;
    auto exact = [&](const std::string& text) { lines.push_back({text, false}); };
    auto pattern = [&](const std::string& text) { lines.push_back({text, true}); };

    exact("");
    exact(separator);
    exact("🚀 Vetrani-Ostrevane Comprehensive TPS Benchmark");
    exact(separator);
    exact("📡 Testing against: http://127.0.0.1:8080");
    exact("🔧 Max concurrent: 200");
    // The time differs from run to run, so only its shape is checked.
    pattern(R"(📅 Date: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)");
    exact(separator);
    exact("");
    exact("💰 Creating test wallets...");
    exact("✅ Created 100 wallets");
    exact("");
    exact("💸 Funding wallets from faucet...");
    exact("✅ Funded " + std::to_string(funded) + " wallets (faucet may be limited)");
    exact("");
    exact("🔥 Warming up API with 20 requests...");
    exact("✅ Warmup complete");
    exact("");
    for (std::size_t t = 0; t < tests.size(); ++t) {
        const auto& test = tests[t];
        // The blank line stands between tests; before the first one, the warm-up section has
        // already ended with its own.
        if (t > 0) {
            exact("");
        }
        exact(test.header);
        exact("");
        exact(separator);
        exact("📊 " + test.upper_name + " - BENCHMARK RESULTS");
        exact(separator);
        exact("📈 Total Transactions: " + std::to_string(test.total));
        exact("✅ Successful: " + std::to_string(test.successful) + " (" + test.success_percent +
              "%)");
        exact("❌ Failed: " + std::to_string(test.total - test.successful) + " (" +
              test.failure_percent + "%)");
        pattern("⏱️  Total Time: \\d+\\.\\d\\ds");
        // Without successes the rate is known to be 0.00 and is pinned to it; otherwise it depends
        // on timing and only its two decimals are checked.
        pattern(test.successful == 0 ? std::string("⚡ Actual TPS: 0\\.00")
                                     : std::string("⚡ Actual TPS: \\d+\\.\\d\\d"));
        // A test without successes has no latency section at all, including the blank line before
        // it.
        if (test.successful > 0) {
            exact("");
            exact("🕐 Latency Statistics:");
            // The average has two decimals, while the other latency figures are whole
            // milliseconds.
            pattern(R"(  • Average: \d+\.\d\dms)");
            pattern(R"(  • Median \(P50\): \d+ms)");
            pattern(R"(  • Min: \d+ms)");
            pattern(R"(  • Max: \d+ms)");
            pattern(R"(  • P95: \d+ms)");
            pattern(R"(  • P99: \d+ms)");
        }
        exact(separator);
    }
    exact("");
    exact(separator);
    exact("📊 COMPREHENSIVE BENCHMARK SUMMARY");
    exact(separator);
    // The summary goes through the same tests again, so its counts and percentages have to agree
    // with the reports above.
    for (const auto& test : tests) {
        exact("");
        exact(test.name);
        pattern(test.successful == 0 ? std::string("  TPS: 0\\.00")
                                     : std::string("  TPS: \\d+\\.\\d\\d"));
        exact("  Success Rate: " + test.success_percent + "%");
        if (test.successful > 0) {
            pattern(R"(  Latency P50: \d+ms, P99: \d+ms)");
        }
    }
    exact("");
    exact(separator);
    exact("✅ Benchmark Complete!");
    exact("💾 Save these results for whitepaper performance claims");
    exact(separator);
    return lines;
}

// A final line end adds no empty line, while blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b". Empty text gives an empty list.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));  // a last line without its line end
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline void expect_output_matches(const std::string& output,
                                  const std::vector<ExpectedLine>& expected) {
    // Stops here on empty output, because back() on an empty string is undefined.
    ASSERT_FALSE(output.empty());
    // Checked separately, since lines_of returns the same list with or without the last line end.
    EXPECT_EQ(output.back(), '\n');
    const auto actual = lines_of(output);
    // Runs to the longer of the two lists, so missing and surplus lines are both noticed. Either
    // one ends the comparison, whereas a line that differs is reported and the loop goes on; one
    // inserted line can therefore make many later ones fail.
    for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        if (i >= actual.size()) {
            ADD_FAILURE() << "line " << i + 1 << " missing, expected: " << expected[i].text;
            return;
        }
        if (i >= expected.size()) {
            ADD_FAILURE() << "unexpected line " << i + 1 << ": " << actual[i];
            return;
        }
        if (expected[i].pattern) {
            EXPECT_TRUE(std::regex_match(actual[i], std::regex(expected[i].text)))
                << "line " << i + 1 << ": \"" << actual[i] << "\" does not match "
                << expected[i].text;
        } else {
            EXPECT_EQ(actual[i], expected[i].text) << "line " << i + 1;
        }
    }
}

// The benchmark binary, run in a private network with the stand-in on 127.0.0.1:8080 given
// `stand_in_args`, or with nothing listening; stopped if it runs longer than `timeout`.
inline NetnsRun run_benchmark_binary(std::vector<std::string> stand_in_args,
                                     bool with_stand_in = true,
                                     std::vector<std::string> extra_arguments = {},
                                     std::chrono::seconds timeout = std::chrono::seconds(120)) {
    NetnsOptions options;
    options.command = {TPS_BENCHMARK_BINARY};
    // The binary comes first as the program to run, and the extra arguments follow it in order.
    options.command.insert(options.command.end(), extra_arguments.begin(), extra_arguments.end());
    options.with_stand_in = with_stand_in;
    options.stand_in_args = std::move(stand_in_args);
    options.timeout = timeout;
    return run_in_private_network(options);
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would run on. Use it directly in the test body, before the
// network is needed. The do/while makes it a single statement that takes a semicolon.
#define SKIP_WITHOUT_PRIVATE_NETWORK()                     \
    do {                                                   \
        if (!private_network_available()) {                \
            GTEST_SKIP() << private_network_skip_reason(); \
        }                                                  \
    } while (false)

}  // namespace tps::test
