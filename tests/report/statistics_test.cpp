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

namespace tps {
namespace {

Duration ms(std::uint32_t millis, std::uint32_t extra_nanos = 0) {
    return Duration{0, millis * 1'000'000U + extra_nanos};
}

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
    EXPECT_EQ(throughput(5, Duration{0, 0}), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(throughput(0, Duration{0, 0})));
}

BenchmarkResults counts(std::uint64_t successful, std::uint64_t failed) {
    BenchmarkResults results;
    results.test_name = "Standard Transactions";
    results.total_transactions = successful + failed;
    results.successful = successful;
    results.failed = failed;
    return results;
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
    results.total_duration = Duration{4, 0};
    results.tps = throughput(results.successful, results.total_duration);
    EXPECT_EQ(success_percentage(results), 0.0);
    EXPECT_EQ(failure_percentage(results), 100.0);
    EXPECT_EQ(results.tps, 0.0);
    EXPECT_FALSE(latency_statistics(results.latencies).has_value());
}

// ---- latency statistics -------------------------------------------------------------

TEST(LatencyStatistics, AbsentWithoutLatencies) {
    EXPECT_FALSE(latency_statistics({}).has_value());
}

// Entry i of the sorted list lasts i ms (plus a fraction that truncation drops), so each
// statistic names the index it was read from. The input is shuffled to make the sort matter.
struct IndexCase {
    std::size_t n;
    std::size_t median;
    std::size_t p95;
    std::size_t p99;
};

void PrintTo(const IndexCase& c, std::ostream* os) {
    *os << "n = " << c.n;
}

class LatencyIndices : public testing::TestWithParam<IndexCase> {};

TEST_P(LatencyIndices, ReadFromOneSortedCopy) {
    const IndexCase& c = GetParam();
    std::vector<Duration> latencies;
    for (std::size_t i = 0; i < c.n; ++i) {
        latencies.push_back(ms(static_cast<std::uint32_t>(i), 999'999));
    }
    std::mt19937 random(static_cast<std::mt19937::result_type>(c.n));
    std::shuffle(latencies.begin(), latencies.end(), random);
    const std::vector<Duration> before = latencies;

    const auto statistics = latency_statistics(latencies);

    ASSERT_TRUE(statistics.has_value());
    EXPECT_EQ(statistics->median, c.median);
    EXPECT_EQ(statistics->p95, c.p95);
    EXPECT_EQ(statistics->p99, c.p99);
    EXPECT_EQ(statistics->min, 0U);
    EXPECT_EQ(statistics->max, c.n - 1);
    EXPECT_EQ(latencies, before) << "the record's own list must keep its order";
}

INSTANTIATE_TEST_SUITE_P(IndexTable, LatencyIndices,
                         testing::Values(IndexCase{1, 0, 0, 0}, IndexCase{2, 1, 1, 1},
                                         IndexCase{10, 5, 9, 9}, IndexCase{20, 10, 19, 19},
                                         IndexCase{21, 10, 19, 20}, IndexCase{100, 50, 95, 99},
                                         IndexCase{101, 50, 95, 99}, IndexCase{200, 100, 190, 198},
                                         IndexCase{500, 250, 475, 495}),
                         [](const testing::TestParamInfo<IndexCase>& info) {
                             // Appended, not `"n" + std::string`: GCC 12 at -O3 warns falsely
                             // (-Wrestrict) about the insert at the front that would make.
                             std::string name = "n";
                             name += std::to_string(info.param.n);
                             return name;
                         });

struct FigureCase {
    const char* name;
    std::vector<Duration> latencies;
    double average;
    WholeMillis median;
    WholeMillis min;
    WholeMillis max;
    WholeMillis p95;
    WholeMillis p99;
};

TEST(LatencyStatistics, Figures) {
    const FigureCase cases[] = {
        {"one latency", {ms(7, 400'000)}, 7.0, 7, 7, 7, 7, 7},
        {"two latencies", {ms(9), ms(3)}, 6.0, 9, 3, 9, 9, 9},
        {"below a millisecond", {Duration{0, 999'999}}, 0.0, 0, 0, 0, 0, 0},
        // The average is taken over the truncated values: (1 + 2) / 2.
        {"truncated before averaging", {ms(2, 900'000), ms(1, 900'000)}, 1.5, 2, 1, 2, 2, 2},
        {"P50 is the upper middle", {ms(40), ms(10), ms(30), ms(20)}, 25.0, 30, 10, 40, 40, 40},
        // Seconds order before nanoseconds: 0.5 s < 1 s < 2.1 s.
        {"seconds compared first",
         {Duration{1, 0}, Duration{2, 100'000'000}, Duration{0, 500'000'000}},
         1200.0,
         1000,
         500,
         2100,
         2100,
         2100},
    };
    for (const FigureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto statistics = latency_statistics(c.latencies);
        ASSERT_TRUE(statistics.has_value());
        EXPECT_EQ(statistics->average_ms, c.average);
        EXPECT_EQ(statistics->median, c.median);
        EXPECT_EQ(statistics->min, c.min);
        EXPECT_EQ(statistics->max, c.max);
        EXPECT_EQ(statistics->p95, c.p95);
        EXPECT_EQ(statistics->p99, c.p99);
    }
}

TEST(LatencyStatistics, SumIsKeptBeyond64Bits) {
    // Each latency alone fits in 64 bits of milliseconds; the sum of eight does not.
    const Duration huge{std::uint64_t{1} << 52, 0};
    const std::vector<Duration> latencies(8, huge);
    const auto statistics = latency_statistics(latencies);
    ASSERT_TRUE(statistics.has_value());
    EXPECT_EQ(statistics->average_ms, std::ldexp(1000.0, 52));
    EXPECT_EQ(statistics->max, static_cast<WholeMillis>(std::uint64_t{1} << 52) * 1000U);
}

}  // namespace
}  // namespace tps
