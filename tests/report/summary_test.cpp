/*
 * Compares the rendered summary with the whole expected text, so spacing, blank lines, rounding
 * and the final newline all count. The expected string is put together from opening(), one block
 * per test and closing(), which hold the parts that do not depend on the results. The cases cover
 * tests with and without latency samples, an empty list, and figures that are not numbers.
 */
#include "report/summary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results_builder.hpp"

namespace tps {
namespace {

using test::blank_then_separator;
using test::ms;
using test::separator_line;

std::string opening() {
    return blank_then_separator() + "📊 COMPREHENSIVE BENCHMARK SUMMARY\n" + separator_line();
}

std::string closing() {
    return blank_then_separator() +
           "✅ Benchmark Complete!\n"
           "💾 Save these results for whitepaper performance claims\n" +
           separator_line();
}

using test::results_record;

TEST(RenderSummary, ThreeTests) {
    // Sorted, the first record's samples are 10, 20, 30 and 40 with small parts on top. Index 2
    // prints as 30ms even with 999'999 added, so that part is dropped and not rounded up. The
    // third record's 3 successes of 4 give 75.0%.
    const std::vector<BenchmarkResults> all_results = {
        // P50 is the upper of the two middle entries, P99 the last.
        results_record("Standard Transactions", 4, 0, Duration{2, 0}, 2.0,
                       {ms(30, 999'999), ms(10), ms(40, 1), ms(20, 500'000)}),
        results_record("Privacy Mixing", 0, 200, Duration{1, 0}, 0.0, {}),
        results_record("PaaS API Keys", 3, 1, Duration{0, 500'000'000}, 6.0, {ms(9), ms(5), ms(7)}),
    };

    // Privacy Mixing has no samples, so its latency row is left out rather than printed with
    // zeros.
    const std::string expected = opening() +
                                 "\n"
                                 "Standard Transactions\n"
                                 "  TPS: 2.00\n"
                                 "  Success Rate: 100.0%\n"
                                 "  Latency P50: 30ms, P99: 40ms\n"
                                 "\n"
                                 "Privacy Mixing\n"
                                 "  TPS: 0.00\n"
                                 "  Success Rate: 0.0%\n"
                                 "\n"
                                 "PaaS API Keys\n"
                                 "  TPS: 6.00\n"
                                 "  Success Rate: 75.0%\n"
                                 "  Latency P50: 7ms, P99: 9ms\n" +
                                 closing();
    EXPECT_EQ(render_summary(all_results), expected);
}

TEST(RenderSummary, NoTests) {
    // With no tests, the closing's blank line directly follows the opening; no text says that the
    // list is empty.
    EXPECT_EQ(render_summary({}), opening() + closing());
}

TEST(RenderSummary, NoTransactionsPrintNotANumber) {
    const std::vector<BenchmarkResults> all_results = {
        results_record("Privacy Mixing", 0, 0, Duration{0, 0},
                       std::numeric_limits<double>::quiet_NaN(), {}),
    };
    // The TPS NaN is handed in, while the rate comes from 0 of 0. Both must print as "NaN", not as
    // the lower-case "nan" that standard formatting commonly gives.
    const std::string expected = opening() +
                                 "\n"
                                 "Privacy Mixing\n"
                                 "  TPS: NaN\n"
                                 "  Success Rate: NaN%\n" +
                                 closing();
    EXPECT_EQ(render_summary(all_results), expected);
}

}  // namespace
}  // namespace tps
