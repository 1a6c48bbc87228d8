/*
 * Pins the text render_report produces, from the heading down to the closing separator. Records
 * come from results_record, which adds up the counts and derives the latency figures, and the
 * rendered text is compared with literals. Three tests compare a whole report: with latencies,
 * without a success and without transactions. The table at the end searches for a single row per
 * record, so it says nothing about the rows around it.
 */
#include "report/report.hpp"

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

// Truncated and sorted, the 21 latencies are 3, nine 10s, 12, eight 15s, 40 and 95. The median is
// index 10 (12), P95 index 19 (40) and P99 index 20 (95). The whole values sum to 360, so the
// average is 360 / 21 = 17.14; keeping the fractions would give 17.40.
TEST(RenderReport, WithLatencies) {
    // In request order, with fractions of a millisecond that every figure drops.
    const BenchmarkResults results = test::results_record(
        "Standard Transactions", 21, 4, Duration{1, 750'000'000}, 12.0,
        {
            ms(15, 999'999), ms(10),          ms(95, 500'000), ms(10, 1),       ms(15),
            ms(3, 999'999),  ms(10, 250'000), ms(15, 10),      ms(40, 999'999), ms(10),
            ms(15),          ms(12, 700'000), ms(10),          ms(15),          ms(10),
            ms(15, 1),       ms(10, 999'999), ms(15),          ms(10),          ms(15),
            ms(10),
        });

    // The comparison is byte for byte, so U+FE0F, the invisible variation selector after the
    // stopwatch, must stay in the expected text.
    const std::string expected = blank_then_separator() +
                                 "📊 STANDARD TRANSACTIONS - BENCHMARK RESULTS\n" +
                                 separator_line() +
                                 "📈 Total Transactions: 25\n"
                                 "✅ Successful: 21 (84.0%)\n"
                                 "❌ Failed: 4 (16.0%)\n"
                                 "\u23F1\uFE0F  Total Time: 1.75s\n"
                                 "⚡ Actual TPS: 12.00\n"
                                 "\n"
                                 "🕐 Latency Statistics:\n"
                                 "  \u2022 Average: 17.14ms\n"
                                 "  \u2022 Median (P50): 12ms\n"
                                 "  \u2022 Min: 3ms\n"
                                 "  \u2022 Max: 95ms\n"
                                 "  \u2022 P95: 40ms\n"
                                 "  \u2022 P99: 95ms\n" +
                                 separator_line();
    EXPECT_EQ(render_report(results), expected);
}

TEST(RenderReport, NoSuccessLeavesTheLatencyRowsOut) {
    // With no latencies passed, latency_statistics gives no value, so the blank line, the latency
    // heading and its figures are left out and the closing separator follows the TPS row directly.
    const BenchmarkResults results =
        test::results_record("Privacy Mixing", 0, 200, Duration{1, 250'000'000}, 0.0);

    const std::string expected = blank_then_separator() + "📊 PRIVACY MIXING - BENCHMARK RESULTS\n" +
                                 separator_line() +
                                 "📈 Total Transactions: 200\n"
                                 "✅ Successful: 0 (0.0%)\n"
                                 "❌ Failed: 200 (100.0%)\n"
                                 "\u23F1\uFE0F  Total Time: 1.25s\n"
                                 "⚡ Actual TPS: 0.00\n" +
                                 separator_line();
    EXPECT_EQ(render_report(results), expected);
}

TEST(RenderReport, NoTransactionsPrintNotANumber) {
    // Both shares are 0 / 0, which is NaN and is printed as such, percent sign included. The TPS
    // row shows NaN because the record stores it.
    const BenchmarkResults results = test::results_record("PaaS API Keys", 0, 0, Duration{},
                                                          std::numeric_limits<double>::quiet_NaN());

    const std::string expected = blank_then_separator() + "📊 PAAS API KEYS - BENCHMARK RESULTS\n" +
                                 separator_line() +
                                 "📈 Total Transactions: 0\n"
                                 "✅ Successful: 0 (NaN%)\n"
                                 "❌ Failed: 0 (NaN%)\n"
                                 "\u23F1\uFE0F  Total Time: 0.00s\n"
                                 "⚡ Actual TPS: NaN\n" +
                                 separator_line();
    EXPECT_EQ(render_report(results), expected);
}

// The 2.5 s and the TPS of 1.0 are the same whatever the counts; cases about TPS overwrite the
// field afterwards.
BenchmarkResults record(std::uint64_t successful, std::uint64_t failed,
                        std::vector<Duration> latencies = {}) {
    return test::results_record("Standard Transactions", successful, failed,
                                Duration{2, 500'000'000}, 1.0, std::move(latencies));
}

TEST(RenderReport, Rows) {
    struct Case {
        const char* what;
        BenchmarkResults results;
        std::string row;
    };
    BenchmarkResults stored_tps = record(0, 1);
    stored_tps.tps = 199.999;  // printed as stored, not recomputed from the counts
    BenchmarkResults infinite_tps = record(0, 1);
    infinite_tps.tps = std::numeric_limits<double>::infinity();
    // Only ASCII letters are raised: the bytes of ß pass through, giving STRAßE and not STRASSE.
    BenchmarkResults non_ascii_name = record(0, 1);
    non_ascii_name.test_name = "Straße";

    // Shares are taken of all transactions: 498 of 500 is 99.6% and 2 of 3 is 66.7%. Each expected
    // row includes its line end, so extra text after the figure would not match.
    const Case cases[] = {
        {"success share", record(498, 2), "✅ Successful: 498 (99.6%)\n"},
        {"failure share", record(498, 2), "❌ Failed: 2 (0.4%)\n"},
        {"success thirds", record(2, 1), "✅ Successful: 2 (66.7%)\n"},
        {"failure thirds", record(2, 1), "❌ Failed: 1 (33.3%)\n"},
        {"seconds", record(0, 1), "\u23F1\uFE0F  Total Time: 2.50s\n"},
        {"stored tps", stored_tps, "⚡ Actual TPS: 200.00\n"},
        {"infinite tps", infinite_tps, "⚡ Actual TPS: inf\n"},
        {"upper case keeps non-ASCII", non_ascii_name, "📊 STRAßE - BENCHMARK RESULTS\n"},
        // Exact halves in the average go to the even digit: 9 / 8 and 3 / 8.
        {"average 1.125", record(8, 0, {ms(1), ms(1), ms(1), ms(1), ms(1), ms(2), ms(2), ms(0)}),
         "  \u2022 Average: 1.12ms\n"},
        {"average 0.375", record(8, 0, {ms(1), ms(1), ms(1), ms(0), ms(0), ms(0), ms(0), ms(0)}),
         "  \u2022 Average: 0.38ms\n"},
    };
    // A row that is not found does not stop the loop, and the whole report is printed with the
    // failure.
    for (const Case& c : cases) {
        const std::string text = render_report(c.results);
        EXPECT_NE(text.find(c.row), std::string::npos) << c.what << "\n" << text;
    }
}

}  // namespace
}  // namespace tps
