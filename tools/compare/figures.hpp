#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "report/reported_run.hpp"

namespace tps {

// The figures of a test that are compared from run to run.
enum class Figure {
    tps,
    success_rate,
    median,
    p95,
    p99,
    max,
};

inline constexpr std::array<Figure, 6> ALL_FIGURES = {
    Figure::tps, Figure::success_rate, Figure::median, Figure::p95, Figure::p99, Figure::max,
};

// "TPS", "success rate", "median", "P95", "P99", "max": how the output names it.
std::string_view figure_title(Figure figure);

// "tps", "success-rate", "median", "p95", "p99", "max": how the command line and JSON name it.
std::string_view figure_key(Figure figure);

// The figure a key names (any case), if any.
std::optional<Figure> figure_from_key(std::string_view key);

// Whether a larger value is the better one: throughput and success rate; for the latencies
// a smaller one is.
bool higher_is_better(Figure figure);

// "ms" for the latencies, "%" for the success rate, nothing for TPS.
std::string_view figure_unit(Figure figure);

// The figure as the test's report printed it; nothing when the report has none (no
// latency rows when no request succeeded) or printed it as NaN or an infinity.
std::optional<double> figure_value(const ReportedTest& test, Figure figure);

}  // namespace tps
