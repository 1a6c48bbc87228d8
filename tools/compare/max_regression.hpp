#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "comparison.hpp"
#include "figures.hpp"

namespace tps {

// The most a figure may get worse from the baseline to the candidate, for one test or all.
struct MaxRegression {
    std::optional<std::string> test;  // a name (any case) or a number ("1"); every test if absent
    Figure figure{};
    double percent{};
    std::string percent_text;  // as given, for the line that names it
};

// Reads "FIGURE=PCT" or "TEST=FIGURE=PCT" as given to --max-regression: FIGURE a figure_key
// (any case), PCT a decimal number, at least 0; TEST a test's name as the summary prints it or
// its number. An Error says what is wrong.
Result<MaxRegression> parse_max_regression(std::string_view argument);

// One line for each figure whose candidate is worse than the baseline by more than its
// maximum and whose verdict is "worse" (the interval excludes no change), naming the test,
// the figure, the change and the interval. For a test and figure, the last maximum naming the
// test applies, else the last one for every test. An Error when a maximum names a test the
// runs do not have, or applies to a figure that has no interval (too few runs): a gate that
// cannot judge must not pass.
Result<std::vector<std::string>> regressions(const Comparison& comparison,
                                             const std::vector<MaxRegression>& maxima);

}  // namespace tps
