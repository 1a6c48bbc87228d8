// The interval around the ratio of two sets' medians, the verdict drawn from it, and the
// spread of one set, on sets made up for the purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ratio_interval.hpp"
#include "spread.hpp"

namespace tps {
namespace {

constexpr double LEVEL_95 = 0.95;

TEST(CompareInterval, VerdictsOnConstructedSets) {
    // Ten runs of a noisy figure around 100, and the same with one run far out.
    const std::vector<double> noisy = {96, 104, 99, 101, 97, 103, 100, 98, 102, 100};
    std::vector<double> noisy_with_outlier = noisy;
    noisy_with_outlier[3] = 400;
    std::vector<double> shifted_up = noisy;
    for (double& value : shifted_up) {
        value *= 1.2;
    }
    std::vector<double> slightly_up = noisy;
    for (double& value : slightly_up) {
        value += 1;
    }
    struct Case {
        const char* name;
        std::vector<double> baseline;
        std::vector<double> candidate;
        bool higher_is_better;
        Verdict expected;
    };
    const Case cases[] = {
        {"identical sets", noisy, noisy, false, Verdict::no_change},
        {"identical constant sets", {5, 5, 5, 5}, {5, 5, 5, 5}, true, Verdict::no_change},
        {"20 % up, latency", noisy, shifted_up, false, Verdict::worse},
        {"20 % up, throughput", noisy, shifted_up, true, Verdict::better},
        {"20 % down, latency", shifted_up, noisy, false, Verdict::better},
        {"20 % down, throughput", shifted_up, noisy, true, Verdict::worse},
        {"1 % up, within the noise", noisy, slightly_up, false, Verdict::no_change},
        {"one outlier in the candidate", noisy, noisy_with_outlier, false, Verdict::no_change},
        {"one outlier in the baseline", noisy_with_outlier, noisy, true, Verdict::no_change},
        {"set of 1", {100}, noisy, false, Verdict::no_interval},
        {"set of 2", noisy, {200, 210}, false, Verdict::no_interval},
        {"sets of 3, apart", {100, 101, 102}, {200, 201, 202}, false, Verdict::worse},
        {"sets of 3, overlapping", {100, 150, 200}, {120, 160, 210}, false, Verdict::no_change},
        {"both medians 0", {0, 0, 0}, {0, 0, 0}, false, Verdict::no_change},
        {"from 0 to more", {0, 0, 0, 0}, {2, 3, 2, 3}, false, Verdict::worse},
    };
    for (const Case& c : cases) {
        const auto interval = ratio_interval(c.baseline, c.candidate, LEVEL_95);
        EXPECT_EQ(verdict_of(interval, c.higher_is_better), c.expected)
            << c.name << ": "
            << (interval ? std::to_string(interval->low) + "-" + std::to_string(interval->high)
                         : "no interval");
        if (interval) {
            EXPECT_LE(interval->low, interval->high) << c.name;
            // The interval holds the ratio of the two sets' own medians.
            const double ratio = ratio_of(median_of(c.candidate), median_of(c.baseline));
            EXPECT_LE(interval->low, ratio) << c.name;
            EXPECT_GE(interval->high, ratio) << c.name;
        }
    }
}

TEST(CompareInterval, IsTheSameForTheSameRunsAndWidensWithTheLevel) {
    const std::vector<double> baseline = {10, 12, 11, 15, 9, 13, 10, 14};
    const std::vector<double> candidate = {11, 14, 12, 16, 10, 15, 13, 17};
    const auto once = ratio_interval(baseline, candidate, LEVEL_95);
    const auto again = ratio_interval(baseline, candidate, LEVEL_95);
    ASSERT_TRUE(once && again);
    EXPECT_EQ(once->low, again->low);
    EXPECT_EQ(once->high, again->high);
    const auto wider = ratio_interval(baseline, candidate, 0.999);
    ASSERT_TRUE(wider);
    EXPECT_LE(wider->low, once->low);
    EXPECT_GE(wider->high, once->high);
}

TEST(CompareInterval, LevelHoldsForTheFiguresTogether) {
    EXPECT_DOUBLE_EQ(interval_level_for(1), 0.95);
    EXPECT_DOUBLE_EQ(interval_level_for(18), 1 - 0.05 / 18);
}

TEST(CompareInterval, RatioAndHowMuchWorse) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ratio_of(0, 0), 1);
    EXPECT_EQ(ratio_of(3, 0), inf);
    EXPECT_DOUBLE_EQ(ratio_of(25, 20), 1.25);
    EXPECT_DOUBLE_EQ(worse_by_percent(1.25, false), 25);  // latency up by a quarter
    EXPECT_DOUBLE_EQ(worse_by_percent(0.8, true), 20);    // throughput down by a fifth
    EXPECT_NEAR(worse_by_percent(1.1, true), -10, 1e-9);  // throughput up: better
}

TEST(CompareSpread, MedianQuartilesAndRange) {
    struct Case {
        std::vector<double> values;
        Spread expected;
    };
    const Case cases[] = {
        {{7}, {1, 7, 7, 7, 7, 7}},
        {{4, 2}, {2, 3, 2, 4, 2.5, 3.5}},
        {{3, 1, 2}, {3, 2, 1, 3, 1.5, 2.5}},
        {{1, 2, 3, 4, 100}, {5, 3, 1, 100, 2, 4}},
        {{10, 20, 30, 40}, {4, 25, 10, 40, 17.5, 32.5}},
    };
    for (const Case& c : cases) {
        const Spread spread = spread_of(c.values);
        EXPECT_EQ(spread.count, c.expected.count);
        EXPECT_DOUBLE_EQ(spread.median, c.expected.median) << c.values.size();
        EXPECT_DOUBLE_EQ(spread.min, c.expected.min);
        EXPECT_DOUBLE_EQ(spread.max, c.expected.max);
        EXPECT_DOUBLE_EQ(spread.q1, c.expected.q1) << c.values.size();
        EXPECT_DOUBLE_EQ(spread.q3, c.expected.q3) << c.values.size();
        EXPECT_DOUBLE_EQ(median_of(c.values), c.expected.median);
    }
}

}  // namespace
}  // namespace tps
