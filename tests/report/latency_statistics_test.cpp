#include "report/latency_statistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "report/statistics.hpp"
#include "results_builder.hpp"

namespace tps {
namespace {

using test::ms;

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
    EXPECT_EQ(whole_millis(statistics->median), c.median);
    EXPECT_EQ(whole_millis(statistics->p95), c.p95);
    EXPECT_EQ(whole_millis(statistics->p99), c.p99);
    EXPECT_EQ(whole_millis(statistics->min), 0U);
    EXPECT_EQ(whole_millis(statistics->max), c.n - 1);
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
        EXPECT_EQ(whole_millis(statistics->median), c.median);
        EXPECT_EQ(whole_millis(statistics->min), c.min);
        EXPECT_EQ(whole_millis(statistics->max), c.max);
        EXPECT_EQ(whole_millis(statistics->p95), c.p95);
        EXPECT_EQ(whole_millis(statistics->p99), c.p99);
    }
}

TEST(LatencyStatistics, SumIsKeptBeyond64Bits) {
    // Each latency alone fits in 64 bits of milliseconds; the sum of eight does not.
    const Duration huge{std::uint64_t{1} << 52, 0};
    const std::vector<Duration> latencies(8, huge);
    const auto statistics = latency_statistics(latencies);
    ASSERT_TRUE(statistics.has_value());
    EXPECT_EQ(statistics->average_ms, std::ldexp(1000.0, 52));
    EXPECT_EQ(whole_millis(statistics->max),
              static_cast<WholeMillis>(std::uint64_t{1} << 52) * 1000U);
}

}  // namespace
}  // namespace tps
