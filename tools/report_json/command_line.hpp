#pragma once

#include <string>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "report/thresholds.hpp"

namespace tps {

// What tps_report_json is asked to do.
struct ReportJsonOptions {
    std::string input = "-";  // a file, or "-" for standard input
    std::vector<Threshold> thresholds;
};
struct HelpRequested {};
struct VersionRequested {};

using ReportJsonCommand = std::variant<ReportJsonOptions, HelpRequested, VersionRequested>;

// The arguments after the program's name. Options take their value as the next argument or
// after "=" ("--min-tps=1000"); "--" ends the options.
Result<ReportJsonCommand> parse_command_line(const std::vector<std::string>& arguments);

// The text --help prints.
std::string usage_text();

}  // namespace tps
