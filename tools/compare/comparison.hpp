#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "figures.hpp"
#include "ratio_interval.hpp"
#include "run_set.hpp"
#include "spread.hpp"

namespace tps {

// One figure of one test over one set of runs.
struct FigureOverSet {
    std::vector<double> values;    // one per run that has the figure, in the set's order
    std::optional<Spread> spread;  // nothing when no run has it
};

// One figure of one test: over the only set, or over the baseline and the candidate.
struct FigureResult {
    Figure figure{};
    std::vector<FigureOverSet> sets;  // one or two (baseline, candidate)
    // With two sets: candidate median / baseline median (nothing unless both sets have the
    // figure), its interval (nothing with fewer than MIN_RUNS_FOR_INTERVAL runs in a set)
    // and the verdict.
    std::optional<double> ratio;
    std::optional<RatioInterval> interval;
    Verdict verdict = Verdict::no_interval;
};

struct TestResult {
    std::size_t number{};               // 1 for the first test of a run
    std::string name;                   // as the summary names it
    std::vector<FigureResult> figures;  // in the order of ALL_FIGURES
};

struct Comparison {
    std::vector<const RunSet*> sets;  // one or two (baseline, candidate), not owned
    double level{};                   // each interval's level (interval_level_for)
    std::vector<TestResult> tests;
};

// Every figure of every test over one set (not empty): its values and their spread.
Comparison summarize(const RunSet& set);

// The same over two sets (neither empty), with each figure's ratio, interval and verdict. An
// Error when the two sets' runs do not have the same tests.
Result<Comparison> compare(const RunSet& baseline, const RunSet& candidate);

}  // namespace tps
