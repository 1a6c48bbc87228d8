/*
 * Computes medians and quartiles of plain value lists. Both public functions take their list by
 * value, so they can reorder it without touching the caller's, and both need at least one value.
 */
#include "spread.hpp"

#include <algorithm>
#include <cmath>

namespace tps {

namespace {

// The p quantile of sorted, non-empty values, interpolating between neighbours.
double quantile_of_sorted(const std::vector<double>& sorted, double p) {
    // For 10, 20, 30, 40 and p = 0.25 the position is 0.75, which gives 10 + 0.75 * 10 = 17.5.
    const double position = p * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    // Keeps the upper neighbour inside the list when the position is the last one, as with a
    // single value.
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double fraction = position - static_cast<double>(below);
    return sorted[below] + fraction * (sorted[above] - sorted[below]);
}

}  // namespace

double median_of(std::vector<double> values) {
    const std::size_t middle = values.size() / 2;
    // This places only the upper middle value, with nothing larger before it, so the lower middle
    // is the maximum of the front part. For 4, 1, 3, 2 they are 3 and 2, and the median is 2.5.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                     values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) {
        return upper;
    }
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

Spread spread_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    Spread spread;
    spread.count = values.size();
    spread.min = values.front();
    spread.max = values.back();
    spread.median = quantile_of_sorted(values, 0.5);
    spread.q1 = quantile_of_sorted(values, 0.25);
    spread.q3 = quantile_of_sorted(values, 0.75);
    return spread;
}

}  // namespace tps
