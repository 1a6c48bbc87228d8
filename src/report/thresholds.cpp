#include "report/thresholds.hpp"

#include <charconv>
#include <system_error>

#include "report/number_format.hpp"
#include "report/report_text.hpp"
#include "report/upper_case.hpp"

namespace tps {

namespace {

constexpr double MAX_PERCENT = 100.0;

std::string_view figure_name(ThresholdFigure figure) {
    return figure == ThresholdFigure::success_rate ? "success rate" : "TPS";
}

// The figure as the report printed it, and its text in the report's own format.
std::pair<double, std::string> figure_of(const ReportedTest& test, ThresholdFigure figure) {
    if (figure == ThresholdFigure::success_rate) {
        std::string text = format_fixed(test.success_percent, report_text::PERCENT_PLACES);
        text += report_text::PERCENT_UNIT;
        return {test.success_percent, text};
    }
    return {test.tps, format_fixed(test.tps, report_text::TPS_PLACES)};
}

// The threshold that applies to `test` for `figure`: the last one naming it, else the last
// one for every test.
const Threshold* threshold_for(const ReportedTest& test, ThresholdFigure figure,
                               const std::vector<Threshold>& thresholds) {
    const Threshold* for_all = nullptr;
    const Threshold* for_test = nullptr;
    for (const Threshold& threshold : thresholds) {
        if (threshold.figure != figure) {
            continue;
        }
        if (!threshold.test) {
            for_all = &threshold;
        } else if (to_upper_case(*threshold.test) == to_upper_case(test.name)) {
            for_test = &threshold;
        }
    }
    return for_test != nullptr ? for_test : for_all;
}

}  // namespace

Result<Threshold> parse_threshold(ThresholdFigure figure, std::string_view argument) {
    Threshold threshold;
    threshold.figure = figure;
    std::string_view value = argument;
    if (const std::size_t equals = argument.rfind('='); equals != argument.npos) {
        threshold.test = std::string(argument.substr(0, equals));
        value = argument.substr(equals + 1);
        if (threshold.test->empty()) {
            return Error{"'" + std::string(argument) + "' names no test before '='", {}};
        }
    }
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(),
                                              threshold.minimum, std::chars_format::fixed);
    const bool number = !value.empty() && error == std::errc{} &&
                        end == value.data() + value.size() && value.front() != '-' &&
                        threshold.minimum >= 0.0;
    if (!number) {
        return Error{"'" + std::string(value) + "' is not a number of at least 0", {}};
    }
    if (figure == ThresholdFigure::success_rate && threshold.minimum > MAX_PERCENT) {
        return Error{"'" + std::string(value) + "' is more than 100 percent", {}};
    }
    threshold.minimum_text = std::string(value);
    return threshold;
}

Result<std::vector<std::string>> shortfalls(const ReportedRun& run,
                                            const std::vector<Threshold>& thresholds) {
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
            return Error{
                "no test named '" + *threshold.test + "' in the report (its tests: " + names + ")",
                {}};
        }
    }
    std::vector<std::string> lines;
    for (const ReportedTest& test : run.tests) {
        for (const ThresholdFigure figure : {ThresholdFigure::success_rate, ThresholdFigure::tps}) {
            const Threshold* threshold = threshold_for(test, figure, thresholds);
            if (threshold == nullptr) {
                continue;
            }
            const auto [value, text] = figure_of(test, figure);
            // NaN compares false, so it falls short of every minimum.
            if (!(value >= threshold->minimum)) {
                std::string line = test.name;
                (line += ": ") += figure_name(figure);
                ((line += " ") += text) += " is below the minimum ";
                line += threshold->minimum_text;
                if (figure == ThresholdFigure::success_rate) {
                    line += report_text::PERCENT_UNIT;
                }
                lines.push_back(std::move(line));
            }
        }
    }
    return lines;
}

}  // namespace tps
