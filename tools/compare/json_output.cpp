/*
 * Builds the JSON document for a finished comparison: the sets with their sources and runs, then
 * every test with its figures. With two sets it adds the interval's settings, each figure's ratio,
 * interval and verdict, and the regression lines; with one set those keys are left out altogether.
 * Numbers that may not be finite pass through json_number, which turns them into null.
 */
#include "json_output.hpp"

#include "json_text.hpp"

#include <cmath>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace tps {

namespace {

// A figure of a set's spread. The runs' figures have at most two decimals and a quartile lies
// a quarter, a half or three quarters of the way between two of them, so four decimals hold
// it exactly; rounding to them drops the binary noise of the interpolation
// (7148.540000000001 for 7148.54).
boost::json::value spread_number(double value) {
    // 7148.540000000001 times 10000 rounds to 71485400, and dividing again gives 7148.54.
    constexpr double SCALE = 1e4;
    return json_number(std::round(value * SCALE) / SCALE);
}

// When no run has the figure, the entry is just a "runs" of 0, without the other keys. Otherwise
// "runs" counts the runs that have this figure, which may be fewer than the set lists.
boost::json::object set_json(const FigureOverSet& over) {
    boost::json::object entry;
    entry["runs"] = over.values.size();
    if (const auto& spread = over.spread) {
        entry["median"] = spread_number(spread->median);
        entry["min"] = spread_number(spread->min);
        entry["max"] = spread_number(spread->max);
        entry["q1"] = spread_number(spread->q1);
        entry["q3"] = spread_number(spread->q3);
    }
    return entry;
}

}  // namespace

// With a single set, regression_lines is not used.
boost::json::value comparison_json(const Comparison& comparison,
                                   const std::vector<std::string>& regression_lines) {
    const bool two = comparison.sets.size() == 2;
    boost::json::object document;
    document["format"] = "tps_compare";
    document["format_version"] = 1;
    boost::json::array sets;
    for (std::size_t s = 0; s < comparison.sets.size(); ++s) {
        boost::json::object set;
        set["role"] = two ? (s == 0 ? "baseline" : "candidate") : "runs";
        boost::json::array sources;
        for (const std::string& source : comparison.sets[s]->sources) {
            sources.emplace_back(source);
        }
        set["sources"] = std::move(sources);
        boost::json::array runs;
        for (const LoadedRun& run : comparison.sets[s]->runs) {
            runs.emplace_back(run.path);
        }
        set["runs"] = std::move(runs);
        sets.push_back(std::move(set));
    }
    document["sets"] = std::move(sets);
    if (two) {
        // These are the settings the intervals were computed with, so that a reader can judge or
        // repeat them. Boost.JSON makes an object of a braced list whose elements are all pairs
        // starting with a string.
        document["interval"] = {
            {"method", "bootstrap"},     {"resamples", BOOTSTRAP_RESAMPLES},
            {"seed", BOOTSTRAP_SEED},    {"family_level", FAMILY_LEVEL},
            {"level", comparison.level}, {"min_runs", MIN_RUNS_FOR_INTERVAL},
        };
    }
    boost::json::array tests;
    for (const TestResult& test : comparison.tests) {
        boost::json::array figures;
        for (const FigureResult& result : test.figures) {
            boost::json::object figure;
            figure["figure"] = figure_key(result.figure);
            figure["higher_is_better"] = higher_is_better(result.figure);
            boost::json::array over_sets;
            for (const FigureOverSet& over : result.sets) {
                over_sets.push_back(set_json(over));
            }
            figure["sets"] = std::move(over_sets);
            if (two) {
                // Null stands both for a ratio that could not be formed and for one that is not
                // finite. It is not rounded like the spread, since a quotient has no fixed number
                // of decimals.
                figure["ratio"] = result.ratio ? json_number(*result.ratio) : nullptr;
                if (result.interval) {
                    // The first element is a number, not a string, so this braced pair becomes an
                    // array: [low, high].
                    figure["interval"] = {json_number(result.interval->low),
                                          json_number(result.interval->high)};
                } else {
                    figure["interval"] = nullptr;
                }
                figure["verdict"] = verdict_text(result.verdict);
            }
            figures.push_back(std::move(figure));
        }
        tests.push_back({{"number", test.number}, {"name", test.name}, {"figures", figures}});
    }
    document["tests"] = std::move(tests);
    if (two) {
        // Present even when empty, so with two sets an empty list says that no regression was
        // reported.
        boost::json::array lines;
        for (const std::string& line : regression_lines) {
            lines.emplace_back(line);
        }
        document["regressions"] = std::move(lines);
    }
    return document;
}

}  // namespace tps
