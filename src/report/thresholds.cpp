/*
 * Holds a run's printed figures against limits and words the ones that miss. parse_threshold turns
 * one argument into a Threshold; shortfalls takes a list of them with a ReportedRun, first refuses
 * a threshold for a test the run does not have, then picks at most one threshold for each test and
 * figure and collects a line for each miss. Comparisons use the figures as rounded for the report,
 * so a verdict agrees with what the report shows. Test names are upper-cased on both sides before
 * they are compared.
 */
#include "report/thresholds.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "report/number_format.hpp"
#include "report/report_text.hpp"
#include "report/upper_case.hpp"

namespace tps {

namespace {

constexpr double MAX_PERCENT = 100.0;

std::string_view figure_name(ThresholdFigure figure) {
    // With no default label, a compiler can point out an enumerator that has no case here.
    switch (figure) {
        case ThresholdFigure::success_rate:
            return "success rate";
        case ThresholdFigure::tps:
            return "TPS";
        case ThresholdFigure::median:
            return "median";
        case ThresholdFigure::p95:
            return "P95";
        case ThresholdFigure::p99:
            return "P99";
    }
    return "";
}

// The unit the report prints after the figure, also written after the limit.
std::string_view unit_of(ThresholdFigure figure) {
    switch (figure) {
        case ThresholdFigure::success_rate:
            return report_text::PERCENT_UNIT;
        case ThresholdFigure::tps:
            return "";
        case ThresholdFigure::median:
        case ThresholdFigure::p95:
        case ThresholdFigure::p99:
            return report_text::MILLIS_UNIT;
    }
    return "";
}

// The figure as the report printed it, and its text in the report's own format (without
// the unit); none for a latency of a test whose report has no latency rows.
std::optional<std::pair<double, std::string>> figure_of(const ReportedTest& test,
                                                        ThresholdFigure figure) {
    // The text is made from the integer, so it stays exact even above 2^53, where the double used
    // for comparing may round.
    const auto whole = [](std::uint64_t millis) {
        return std::pair{static_cast<double>(millis), format_unsigned(WholeMillis{millis})};
    };
    switch (figure) {
        case ThresholdFigure::success_rate:
            return std::pair{test.success_percent,
                             format_fixed(test.success_percent, report_text::PERCENT_PLACES)};
        case ThresholdFigure::tps:
            return std::pair{test.tps, format_fixed(test.tps, report_text::TPS_PLACES)};
        case ThresholdFigure::median:
            return test.latency ? std::optional{whole(test.latency->median_ms)} : std::nullopt;
        case ThresholdFigure::p95:
            return test.latency ? std::optional{whole(test.latency->p95_ms)} : std::nullopt;
        case ThresholdFigure::p99:
            return test.latency ? std::optional{whole(test.latency->p99_ms)} : std::nullopt;
    }
    return std::nullopt;
}

// The threshold that applies to `test` for `figure`: the last one naming it, else the last
// one for every test.
const Threshold* threshold_for(const ReportedTest& test, ThresholdFigure figure,
                               const std::vector<Threshold>& thresholds) {
    // Both point into `thresholds`, so the result is valid only while that vector is unchanged. It
    // is null when no threshold applies.
    const Threshold* for_all = nullptr;
    const Threshold* for_test = nullptr;
    for (const Threshold& threshold : thresholds) {
        if (threshold.figure != figure) {
            continue;
        }
        // Later matches overwrite earlier ones, but the two kinds are kept apart: a limit of 95
        // for one test still wins over a 99 for every test given after it.
        if (!threshold.test) {
            for_all = &threshold;
        } else if (to_upper_case(*threshold.test) == to_upper_case(test.name)) {
            for_test = &threshold;
        }
    }
    return for_test != nullptr ? for_test : for_all;
}

// 'text', for messages. Built by appending: GCC 12 warns (-Wrestrict, wrongly) about
// "'" + std::string(...) in an optimised build.
std::string in_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    out += text;
    out += '\'';
    return out;
}

// The line for a figure that misses its limit, or none when it holds.
std::optional<std::string> missed(const ReportedTest& test, const Threshold& threshold) {
    const auto figure = figure_of(test, threshold.figure);
    std::string line = test.name;
    (line += ": ") += figure_name(threshold.figure);
    // The limit appears as it was typed, so "95" is not turned into "95.0".
    std::string limit = threshold.limit_text;
    limit += unit_of(threshold.figure);
    if (!figure) {
        // Nothing succeeded: a gate on latency must not pass a test that has none.
        return ((line += " is missing (no request succeeded), so it does not meet the maximum ") +=
                limit);
    }
    const auto& [value, text] = *figure;
    // NaN compares false both ways, so it misses every limit.
    const bool holds =
        is_maximum(threshold.figure) ? value <= threshold.limit : value >= threshold.limit;
    // A figure equal to its limit holds. With a maximum of 250, a P99 of 250 gives no line, while
    // 251 for a test "abc" gives "abc: P99 251ms is above the maximum 250ms".
    if (holds) {
        return std::nullopt;
    }
    ((line += ' ') += text) += unit_of(threshold.figure);
    line += is_maximum(threshold.figure) ? " is above the maximum " : " is below the minimum ";
    return line += limit;
}

// Sets the order of the lines within a test. shortfalls checks only the figures listed here, so a
// new one must be added.
constexpr ThresholdFigure EVERY_FIGURE[] = {ThresholdFigure::success_rate, ThresholdFigure::tps,
                                            ThresholdFigure::median, ThresholdFigure::p95,
                                            ThresholdFigure::p99};

}  // namespace

// Success rate and TPS have a lower limit; every other figure is a latency and has an upper one. A
// new enumerator counts as a maximum unless it is named here.
bool is_maximum(ThresholdFigure figure) {
    return figure != ThresholdFigure::success_rate && figure != ThresholdFigure::tps;
}

Result<Threshold> parse_threshold(ThresholdFigure figure, std::string_view argument) {
    Threshold threshold;
    threshold.figure = figure;
    std::string_view value = argument;
    // Splits at the last '=', so a test's name may contain one: "a=b=95" is a limit of 95 for the
    // test "a=b". With no '=', the whole argument is the number and the threshold applies to every
    // test.
    if (const std::size_t equals = argument.rfind('='); equals != argument.npos) {
        threshold.test = std::string(argument.substr(0, equals));
        value = argument.substr(equals + 1);
        if (threshold.test->empty()) {
            return Error{in_quotes(argument) + " names no test before '='", {}};
        }
    }
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(),
                                              threshold.limit, std::chars_format::fixed);
    // The end test refuses "95%" and also "1e3", whose exponent the fixed format leaves unread.
    // The '-' test is needed for "-0", which is not less than 0.0, and the last comparison refuses
    // NaN. The empty test must come before value.front().
    const bool number = !value.empty() && error == std::errc{} &&
                        end == value.data() + value.size() && value.front() != '-' &&
                        threshold.limit >= 0.0;
    if (!number) {
        return Error{in_quotes(value) + " is not a number of at least 0", {}};
    }
    // Only the success rate has a natural ceiling; a TPS or latency limit may be any size.
    if (figure == ThresholdFigure::success_rate && threshold.limit > MAX_PERCENT) {
        return Error{in_quotes(value) + " is more than 100 percent", {}};
    }
    threshold.limit_text = std::string(value);
    return threshold;
}

Result<std::vector<std::string>> shortfalls(const ReportedRun& run,
                                            const std::vector<Threshold>& thresholds) {
    // Runs before any figure is compared. A misspelt name would otherwise match no test, and its
    // limit would silently never be applied.
    for (const Threshold& threshold : thresholds) {
        if (!threshold.test) {
            continue;
        }
        bool known = false;
        std::string names;
        for (const ReportedTest& test : run.tests) {
            known = known || to_upper_case(test.name) == to_upper_case(*threshold.test);
            ((names += names.empty() ? "" : ", ") += test.name);
        }
        if (!known) {
            std::string message = "no test named ";
            message += in_quotes(*threshold.test);
            ((message += " in the report (its tests: ") += names) += ')';
            return Error{std::move(message), {}};
        }
    }
    // Ordered by test as in the run, then by EVERY_FIGURE. Empty means that no applicable limit
    // was missed, which includes the case of no thresholds.
    std::vector<std::string> lines;
    for (const ReportedTest& test : run.tests) {
        for (const ThresholdFigure figure : EVERY_FIGURE) {
            const Threshold* threshold = threshold_for(test, figure, thresholds);
            if (threshold == nullptr) {
                continue;
            }
            if (auto line = missed(test, *threshold)) {
                lines.push_back(std::move(*line));
            }
        }
    }
    return lines;
}

}  // namespace tps
