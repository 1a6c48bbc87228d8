#pragma once

#include <cstddef>
#include <vector>

namespace tps {

// Where one figure's values lie over a set of runs.
struct Spread {
    std::size_t count{};  // runs that have the figure
    double median{};      // the middle value; the mean of the two middle ones for an even count
    double min{};
    double max{};
    double q1{};  // first and third quartiles; q3 - q1 is the interquartile range
    double q3{};
};

// The median of `values` (not empty), as Spread::median defines it.
double median_of(std::vector<double> values);

// The spread of `values` (not empty). Quartiles interpolate linearly between the sorted
// values: the quantile p sits at position p * (count - 1), counted from 0, so a set of one
// has all its figures equal, and the median equals the 0.5 quantile.
Spread spread_of(std::vector<double> values);

}  // namespace tps
