/*
 * Builds the table of results behind the output: for each test and figure, the values of every
 * run, their spread and, with two sets, the ratio, interval and verdict. Both entry points go
 * through over_sets; compare first makes sure that the two sets can be matched test by test. The
 * result points to the caller's sets, which must outlive it.
 */
#include "comparison.hpp"

namespace tps {

namespace {

// Runs without the figure are skipped, so there may be fewer values than runs.
FigureOverSet figure_over(const RunSet& set, std::size_t test, Figure figure) {
    FigureOverSet over;
    for (const LoadedRun& loaded : set.runs) {
        if (const auto value = figure_value(loaded.run.tests[test], figure)) {
            over.values.push_back(*value);
        }
    }
    if (!over.values.empty()) {
        over.spread = spread_of(over.values);
    }
    return over;
}

Comparison over_sets(const std::vector<const RunSet*>& sets) {
    Comparison comparison;
    comparison.sets = sets;
    // The first run of the first set stands for all: its tests are counted and named, and every
    // other run is indexed by the same positions.
    const std::vector<ReportedTest>& tests = sets.front()->runs.front().run.tests;
    // The level depends on how many intervals are made together, e.g. 3 tests with 6 figures give
    // 18.
    comparison.level = interval_level_for(tests.size() * ALL_FIGURES.size());
    for (std::size_t t = 0; t < tests.size(); ++t) {
        TestResult test{t + 1, tests[t].name, {}};
        for (const Figure figure : ALL_FIGURES) {
            FigureResult result;
            result.figure = figure;
            for (const RunSet* set : sets) {
                result.sets.push_back(figure_over(*set, t, figure));
            }
            if (sets.size() == 2) {
                const FigureOverSet& base = result.sets[0];
                const FigureOverSet& candidate = result.sets[1];
                if (base.spread && candidate.spread) {
                    result.ratio = ratio_of(candidate.spread->median, base.spread->median);
                }
                result.interval = ratio_interval(base.values, candidate.values, comparison.level);
                result.verdict = verdict_of(result.interval, higher_is_better(figure));
            }
            test.figures.push_back(std::move(result));
        }
        comparison.tests.push_back(std::move(test));
    }
    return comparison;
}

}  // namespace

Comparison summarize(const RunSet& set) {
    return over_sets({&set});
}

Result<Comparison> compare(const RunSet& baseline, const RunSet& candidate) {
    const ReportedRun& one = baseline.runs.front().run;
    const ReportedRun& other = candidate.runs.front().run;
    bool same = one.tests.size() == other.tests.size();
    // Testing same first keeps the loop from indexing when the numbers of tests differ.
    for (std::size_t t = 0; same && t < one.tests.size(); ++t) {
        same = one.tests[t].name == other.tests[t].name;
    }
    if (!same) {
        return Error{"the baseline's runs (" + baseline.runs.front().path +
                         ") and the candidate's (" + candidate.runs.front().path +
                         ") do not have the same tests",
                     {}};
    }
    return over_sets({&baseline, &candidate});
}

}  // namespace tps
