// The verdicts on real runs of the benchmark against the stand-in node, kept in
// tests/data/series (made by tests/data/series/record.sh): sets of runs with the same node
// behaviour must not be told apart, and a node 5 ms slower must be.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "comparison.hpp"
#include "run_set.hpp"

namespace tps {
namespace {

// A path below the recorded runs.
std::string data(const std::string& path) {
    return std::string(TPS_SOURCE_DIR) + "/tests/data/series/" + path;
}

RunSet load(const std::string& folder) {
    auto set = load_run_set({data(folder)});
    if (!set) {
        throw std::runtime_error(set.error().message);
    }
    return std::move(set.value());
}

// The runs at `picked` of `all`.
RunSet subset(const RunSet& all, const std::vector<std::size_t>& picked) {
    RunSet set;
    set.sources = all.sources;
    for (const std::size_t index : picked) {
        set.runs.push_back(all.runs[index]);
    }
    return set;
}

TEST(CompareRecordedRuns, SetsOfTheSameBehaviourShowNoChange) {
    const RunSet instant = load("instant");
    ASSERT_GE(instant.runs.size(), 20U);
    // 20 splits into two sets of 10 runs: the runs in a fresh random order each time (a
    // fixed seed, a Fisher-Yates shuffle written out so that every standard library draws the
    // same), the first 10 against the next 10. Drawing across the whole recording keeps a
    // drift of the machine over time from looking like a difference between the sets.
    std::mt19937_64 generator(7);
    constexpr int SPLITS = 20;
    int with_a_change = 0;
    int figures_changed = 0;
    for (int split = 0; split < SPLITS; ++split) {
        std::vector<std::size_t> order(instant.runs.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        for (std::size_t i = order.size() - 1; i > 0; --i) {
            std::swap(order[i], order[generator() % (i + 1)]);
        }
        const RunSet baseline = subset(instant, {order.begin(), order.begin() + 10});
        const RunSet candidate = subset(instant, {order.begin() + 10, order.begin() + 20});
        const auto comparison = compare(baseline, candidate);
        ASSERT_TRUE(comparison) << comparison.error().message;
        bool changed = false;
        for (const TestResult& test : comparison.value().tests) {
            for (const FigureResult& result : test.figures) {
                if (result.verdict != Verdict::no_change) {
                    changed = true;
                    ++figures_changed;
                    std::cout << "split " << split << ": Test " << test.number << " "
                              << figure_title(result.figure) << " " << verdict_text(result.verdict)
                              << ", ratio " << *result.ratio << "\n";
                }
            }
        }
        with_a_change += changed ? 1 : 0;
    }
    std::cout << "comparisons with a figure not 'no change': " << with_a_change << " of " << SPLITS
              << " (" << figures_changed << " figures of " << SPLITS * 18 << ")\n";
    EXPECT_LE(with_a_change, 1);
}

TEST(CompareRecordedRuns, FiveMillisecondsSlowerIsWorse) {
    const RunSet fast = load("delay20");
    const RunSet slow = load("delay25");
    ASSERT_GE(fast.runs.size(), 10U);
    ASSERT_GE(slow.runs.size(), 10U);
    const auto worse = compare(fast, slow);
    const auto better = compare(slow, fast);
    ASSERT_TRUE(worse && better);
    for (std::size_t t = 0; t < worse.value().tests.size(); ++t) {
        for (const Figure figure : {Figure::tps, Figure::median, Figure::p99}) {
            const auto index = static_cast<std::size_t>(figure);
            const FigureResult& result = worse.value().tests[t].figures[index];
            ASSERT_EQ(result.figure, figure);
            EXPECT_EQ(result.verdict, Verdict::worse)
                << "Test " << t + 1 << " " << figure_title(figure) << ": ratio " << *result.ratio
                << ", interval " << result.interval->low << "-" << result.interval->high;
            EXPECT_EQ(better.value().tests[t].figures[index].verdict, Verdict::better)
                << "Test " << t + 1 << " " << figure_title(figure);
        }
        // Every answer succeeded in both: nothing to tell apart there.
        EXPECT_EQ(worse.value().tests[t].figures[1].verdict, Verdict::no_change);
    }
}

}  // namespace
}  // namespace tps
