#pragma once

#include <string>

#include "comparison.hpp"

namespace tps {

// The comparison as a table per test, for a person: with one set, each figure's number of
// runs, median, min-max and interquartile range; with two, each set's median and
// interquartile range, the ratio of the medians, its interval and the verdict.
std::string comparison_text(const Comparison& comparison);

}  // namespace tps
