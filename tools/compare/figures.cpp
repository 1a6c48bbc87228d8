/*
 * Defines what each compared figure is called, which direction is better, its unit and where its
 * value sits in a test's report. A new figure needs a place in ALL_FIGURES and in the functions
 * here; some of them end in a catch-all that would treat it as a latency.
 */
#include "figures.hpp"

#include <cmath>

#include "report/upper_case.hpp"

namespace tps {

std::string_view figure_title(Figure figure) {
    switch (figure) {
        case Figure::tps:
            return "TPS";
        case Figure::success_rate:
            return "success rate";
        case Figure::median:
            return "median";
        case Figure::p95:
            return "P95";
        case Figure::p99:
            return "P99";
        case Figure::max:
            return "max";
    }
    // Reached only by a value outside the enumeration. With no default label, a compiler can warn
    // about an enumerator that was left out.
    return "?";
}

std::string_view figure_key(Figure figure) {
    switch (figure) {
        case Figure::tps:
            return "tps";
        case Figure::success_rate:
            return "success-rate";
        case Figure::median:
            return "median";
        case Figure::p95:
            return "p95";
        case Figure::p99:
            return "p99";
        case Figure::max:
            return "max";
    }
    return "?";
}

// Both sides are put in upper case, so "P99" and "p99" name the same figure.
std::optional<Figure> figure_from_key(std::string_view key) {
    const std::string wanted = to_upper_case(key);
    for (const Figure figure : ALL_FIGURES) {
        if (to_upper_case(figure_key(figure)) == wanted) {
            return figure;
        }
    }
    return std::nullopt;
}

bool higher_is_better(Figure figure) {
    return figure == Figure::tps || figure == Figure::success_rate;
}

std::string_view figure_unit(Figure figure) {
    switch (figure) {
        case Figure::tps:
            return "";
        case Figure::success_rate:
            return "%";
        default:
            return "ms";
    }
}

// Throughput and success rate are taken before latency is looked at, so a test in which no request
// succeeded still has them.
std::optional<double> figure_value(const ReportedTest& test, Figure figure) {
    double value = 0;
    if (figure == Figure::tps) {
        value = test.tps;
    } else if (figure == Figure::success_rate) {
        value = test.success_percent;
    } else if (!test.latency) {
        return std::nullopt;
    } else if (figure == Figure::median) {
        value = static_cast<double>(test.latency->median_ms);
    } else if (figure == Figure::p95) {
        value = static_cast<double>(test.latency->p95_ms);
    } else if (figure == Figure::p99) {
        value = static_cast<double>(test.latency->p99_ms);
    } else {
        value = static_cast<double>(test.latency->max_ms);
    }
    // A NaN counts as absent here, since it would upset the ordering that medians and quartiles
    // rest on.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tps
