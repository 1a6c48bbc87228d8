#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "max_regression.hpp"

namespace tps {

// What tps_compare is asked to do.
struct CompareOptions {
    std::vector<std::string> baseline;   // the only set, or the baseline: files and folders
    std::vector<std::string> candidate;  // after --vs; empty for one set
    bool json = false;
    std::optional<std::string> svg;  // where to draw the picture
    std::vector<MaxRegression> maxima;
};
struct CompareHelp {};
struct CompareVersion {};

using CompareCommand = std::variant<CompareOptions, CompareHelp, CompareVersion>;

// The arguments after the program's name. Paths before "--vs" are the first set, after it
// the second; options take their value as the next argument or after "="; "--" ends the
// options. An Error when no set is given, "--vs" has no path after it, or --max-regression
// is given with one set.
Result<CompareCommand> parse_compare_command_line(const std::vector<std::string>& arguments);

// The text --help prints.
std::string compare_usage_text();

}  // namespace tps
