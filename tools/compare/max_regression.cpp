/*
 * Reads the limits on how much a figure may get worse and holds a comparison against them.
 * parse_max_regression turns one argument into a MaxRegression; regressions takes the whole list,
 * first checks that each named test exists, then picks the one limit that governs each figure of
 * each test. An empty list of lines means that no limit was exceeded, while an Error means that no
 * judgement was possible, so a caller must keep the two apart.
 */
#include "max_regression.hpp"

#include <charconv>
#include <cmath>

#include "number_text.hpp"
#include "report/upper_case.hpp"

namespace tps {

namespace {

// A number must match digit for digit: "1" finds test 1, but "01" does not unless a test has that
// name. Names match in any case.
bool names_test(const std::string& wanted, const TestResult& test) {
    return wanted == std::to_string(test.number) ||
           to_upper_case(wanted) == to_upper_case(test.name);
}

}  // namespace

Result<MaxRegression> parse_max_regression(std::string_view argument) {
    // Splitting from the right leaves any further '=' to the test's name: "A=B=tps=5" gives the
    // percentage "5", the figure "tps" and the test "A=B".
    const std::size_t last = argument.rfind('=');
    if (last == std::string_view::npos) {
        return Error{"expected [TEST=]FIGURE=PCT, got '" + std::string(argument) + "'", {}};
    }
    MaxRegression maximum;
    const std::string_view percent = argument.substr(last + 1);
    std::string_view figure = argument.substr(0, last);
    if (const std::size_t split = figure.rfind('='); split != std::string_view::npos) {
        maximum.test = std::string(figure.substr(0, split));
        figure = figure.substr(split + 1);
        // "=tps=5" names an empty test and is refused, whereas "tps=5" has no second '=' and
        // leaves the test unset, which means every test.
        if (maximum.test->empty()) {
            return Error{"an empty test name in '" + std::string(argument) + "'", {}};
        }
    }
    const auto known = figure_from_key(figure);
    if (!known) {
        return Error{"unknown figure '" + std::string(figure) +
                         "' (tps, success-rate, median, p95, p99 or max)",
                     {}};
    }
    maximum.figure = *known;
    const auto [end, error] =
        std::from_chars(percent.data(), percent.data() + percent.size(), maximum.percent);
    // from_chars stops quietly at the first character it cannot use, so the end must be checked
    // too: "5%" would otherwise pass as 5. It also accepts "inf" and "nan", which isfinite turns
    // away.
    if (percent.empty() || error != std::errc{} || end != percent.data() + percent.size() ||
        !std::isfinite(maximum.percent) || maximum.percent < 0) {
        return Error{"'" + std::string(percent) + "' is not a percentage of at least 0", {}};
    }
    maximum.percent_text = std::string(percent);
    return maximum;
}

Result<std::vector<std::string>> regressions(const Comparison& comparison,
                                             const std::vector<MaxRegression>& maxima) {
    for (const MaxRegression& maximum : maxima) {
        // A limit for every test counts as found at once. That also guards the loop: *maximum.test
        // is only evaluated while found is false, which requires a test to be set.
        bool found = !maximum.test;
        for (const TestResult& test : comparison.tests) {
            found = found || names_test(*maximum.test, test);
        }
        if (!found) {
            return Error{"no test '" + *maximum.test + "' in the runs", {}};
        }
    }
    std::vector<std::string> lines;
    for (const TestResult& test : comparison.tests) {
        for (const FigureResult& result : test.figures) {
            // Each match overwrites the one before, so the last wins within its kind, and a limit
            // naming the test beats a general one wherever it stands. With "tps=5", "1=tps=10" and
            // "tps=3", test 1 is held to 10 and the others to 3.
            const MaxRegression* applies = nullptr;
            const MaxRegression* for_every_test = nullptr;
            for (const MaxRegression& maximum : maxima) {
                if (maximum.figure != result.figure) {
                    continue;
                }
                if (!maximum.test) {
                    for_every_test = &maximum;
                } else if (names_test(*maximum.test, test)) {
                    applies = &maximum;
                }
            }
            if (applies == nullptr) {
                applies = for_every_test;
            }
            if (applies == nullptr) {
                continue;
            }
            const std::string what = "Test " + std::to_string(test.number) + " (" + test.name +
                                     ") " + std::string(figure_title(result.figure));
            // This is reached only for a figure that some limit governs; figures without one may
            // lack an interval. The Error also drops the lines gathered so far.
            if (!result.interval || !result.ratio) {
                return Error{what + ": no interval to judge a regression by (fewer than " +
                                 std::to_string(MIN_RUNS_FOR_INTERVAL) + " runs in a set)",
                             {}};
            }
            const double worse = worse_by_percent(*result.ratio, higher_is_better(result.figure));
            // Both conditions must hold. A TPS ratio of 0.80 is 20% worse, yet with a limit of 5
            // it is reported only if the whole interval lies below 1. A change equal to the limit
            // passes.
            if (result.verdict == Verdict::worse && worse > applies->percent) {
                lines.push_back(what + " is " + fixed_text(worse, 1) + "% worse (ratio " +
                                ratio_text(*result.ratio) + ", " +
                                interval_text(*result.interval, comparison.level) +
                                "), more than the " + applies->percent_text + "% allowed");
            }
        }
    }
    return lines;
}

}  // namespace tps
