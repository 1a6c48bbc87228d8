/*
 * Checks the figures of a report against worked values: durations become whole milliseconds or
 * fractional seconds, successes become a throughput, and counts become success and failure
 * percentages. The percentage tests build their records through counts(), which passes just a name
 * and the two counts to the shared builder. Doubles are compared with EXPECT_EQ, so a result must
 * match to the last bit and a reordered calculation can fail. Division by zero is part of the
 * expected behaviour and gives infinity or NaN.
 */
#include "report/statistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "results_builder.hpp"

namespace tps {
namespace {

// ---- whole milliseconds ---------------------------------------------------------------

TEST(WholeMillis, TruncatesThePartBelowAMillisecond) {
    EXPECT_EQ(whole_millis(Duration{0, 0}), 0U);
    EXPECT_EQ(whole_millis(Duration{0, 999'999}), 0U);
    EXPECT_EQ(whole_millis(Duration{0, 1'000'000}), 1U);
    EXPECT_EQ(whole_millis(Duration{0, 1'999'999}), 1U);
    EXPECT_EQ(whole_millis(Duration{2, 999'999'999}), 2999U);
}

TEST(WholeMillis, DoesNotWrapWhenSecondsTimesAThousandExceed64Bits) {
    const std::uint64_t max_secs = std::numeric_limits<std::uint64_t>::max();
    // The cast comes before the multiplication, so the expected value is computed in the wider
    // type. Multiplying max_secs first would wrap in 64 bits and the test would then demand a
    // wrong figure.
    const WholeMillis expected = static_cast<WholeMillis>(max_secs) * 1000U + 999U;
    EXPECT_EQ(whole_millis(Duration{max_secs, 999'999'999}), expected);
}

// ---- seconds, throughput, percentages -----------------------------------------------

TEST(SecondsOf, AddsTheNanosecondsAsAFraction) {
    EXPECT_EQ(seconds_of(Duration{2, 500'000'000}), 2.5);
    EXPECT_EQ(seconds_of(Duration{0, 1}), 1e-9);
    EXPECT_EQ(seconds_of(Duration{0, 0}), 0.0);
}

TEST(Throughput, CountsSuccessesOverTheWholeDuration) {
    EXPECT_EQ(throughput(300, Duration{1, 500'000'000}), 200.0);
    EXPECT_EQ(throughput(0, Duration{3, 0}), 0.0);
}

TEST(Throughput, ZeroDurationIsNotGuarded) {
    // Five over zero seconds is infinity, while zero over zero is NaN, which compares unequal even
    // to itself and so needs isnan.
    EXPECT_EQ(throughput(5, Duration{0, 0}), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(throughput(0, Duration{0, 0})));
}

BenchmarkResults counts(std::uint64_t successful, std::uint64_t failed) {
    return test::results_record("Standard Transactions", successful, failed);
}

TEST(Percentages, DivideFirstThenScale) {
    struct Case {
        std::uint64_t successful;
        std::uint64_t failed;
        double success;
        double failure;
    };
    // 1/3 x 100 and 100/3 differ in the last bit; the figures are defined the first way.
    const Case cases[] = {
        {1, 2, 33.33333333333333, 66.66666666666666},
        {2, 1, 66.66666666666666, 33.33333333333333},
        {498, 2, 99.6, 0.4},
        {29, 71, 28.999999999999996, 71.0},
        {500, 0, 100.0, 0.0},
        {0, 200, 0.0, 100.0},
    };
    for (const Case& c : cases) {
        const BenchmarkResults results = counts(c.successful, c.failed);
        SCOPED_TRACE(std::to_string(c.successful) + " of " +
                     std::to_string(results.total_transactions));
        // For 29 of 100, 0.29 times 100 gives 28.999999999999996, where 29 times 100 over 100
        // would give exactly 29.
        EXPECT_EQ(success_percentage(results), c.success);
        EXPECT_EQ(failure_percentage(results), c.failure);
    }
}

TEST(Percentages, NoTransactionsGiveNotANumber) {
    const BenchmarkResults results = counts(0, 0);
    EXPECT_TRUE(std::isnan(success_percentage(results)));
    EXPECT_TRUE(std::isnan(failure_percentage(results)));
}

TEST(Percentages, AllFailedGiveNoStatisticsAndZeroThroughput) {
    BenchmarkResults results = counts(0, 100);
    // Four seconds without a success give 0 / 4 = 0.0; a zero duration here would give NaN
    // instead.
    results.total_duration = Duration{4, 0};
    results.tps = throughput(results.successful, results.total_duration);
    EXPECT_EQ(success_percentage(results), 0.0);
    EXPECT_EQ(failure_percentage(results), 100.0);
    EXPECT_EQ(results.tps, 0.0);
    EXPECT_FALSE(results.latency.has_value());
}

}  // namespace
}  // namespace tps
