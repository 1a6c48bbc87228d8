/*
 * Turns the argument list into one of three commands in a single pass from left to right. An
 * argument is the end-of-options mark, a request for help or the version, the input, or a limit.
 * Limits are looked up in a table that ties each option name to its figure, and their values go
 * through parse_threshold. The first problem met ends the pass with an Error, so options are
 * returned only when the whole line was valid.
 */
#include "command_line.hpp"

#include "option_value.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace tps {

namespace {

struct ThresholdOption {
    std::string_view name;
    ThresholdFigure figure;
};

// A new limit needs a row here and a line in usage_text; parse_command_line finds it by its name
// and needs no change.
constexpr ThresholdOption THRESHOLD_OPTIONS[] = {
    {"--min-success-rate", ThresholdFigure::success_rate},
    {"--min-tps", ThresholdFigure::tps},
    {"--max-median", ThresholdFigure::median},
    {"--max-p95", ThresholdFigure::p95},
    {"--max-p99", ThresholdFigure::p99},
};

}  // namespace

std::string usage_text() {
    return "Usage: tps_report_json [OPTION]... [FILE]\n"
           "Reads the standard output of one tps_benchmark run from FILE (standard input\n"
           "without FILE, or for -) and writes its figures as one JSON document.\n"
           "\n"
           "  --min-success-rate [TEST=]PCT  a test's success rate must be at least PCT percent\n"
           "  --min-tps [TEST=]N             a test's Actual TPS must be at least N\n"
           "  --max-median [TEST=]MS         a test's median latency must be at most MS\n"
           "  --max-p95 [TEST=]MS            a test's P95 latency must be at most MS\n"
           "  --max-p99 [TEST=]MS            a test's P99 latency must be at most MS\n"
           "  -h, --help                     print this help and exit\n"
           "      --version                  print the version and exit\n"
           "\n"
           "Without TEST a limit holds for every test; with it (the name as the summary\n"
           "prints it, any case) for that test alone, in place of the one for every test.\n"
           "Every option can be repeated. Latencies are whole milliseconds; a test in which\n"
           "nothing succeeded has none, and misses every latency maximum.\n"
           "\n"
           "Exit status: 0 when every figure holds, 1 when one misses its limit (the document\n"
           "is written all the same, and a line on standard error names the test and the\n"
           "figure), 2 when the input is not a run's output or cannot be read, or the command\n"
           "line is wrong (nothing is written).\n";
}

Result<ReportJsonCommand> parse_command_line(const std::vector<std::string>& arguments) {
    ReportJsonOptions options;
    std::optional<std::string> input;
    bool options_end = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!options_end && argument == "--") {
            options_end = true;
            continue;
        }
        // Help and version are answered at once, before later arguments are looked at: "--help
        // --bogus" asks for help, while "--bogus --help" is an error.
        if (!options_end && (argument == "--help" || argument == "-h")) {
            return ReportJsonCommand{HelpRequested{}};
        }
        if (!options_end && argument == "--version") {
            return ReportJsonCommand{VersionRequested{}};
        }
        // An empty argument lands here too, and after "--" even a name such as "-x" is taken as a
        // file.
        if (options_end || argument == "-" || !argument.starts_with('-')) {
            if (input) {
                return Error{"one input at most: '" + *input + "', then '" + argument + "'", {}};
            }
            input = argument;
            continue;
        }
        // "--min-tps=1000" gives "--min-tps"; without "=" find returns npos and the whole argument
        // is the name. The view stays valid because `arguments` is not changed.
        const std::string_view name = std::string_view(argument).substr(0, argument.find('='));
        const ThresholdOption* option = nullptr;
        for (const ThresholdOption& known : THRESHOLD_OPTIONS) {
            if (known.name == name) {
                option = &known;
            }
        }
        if (option == nullptr) {
            return Error{"unknown option '" + std::string(name) + "'", {}};
        }
        const auto found = option_value(arguments, i, name);
        if (!found) {
            return Error{std::string(name) + " needs a value", {}};
        }
        const std::string& value = *found;
        auto threshold = parse_threshold(option->figure, value);
        if (!threshold) {
            return Error{std::string(name) + ": " + threshold.error().message, {}};
        }
        // Limits are collected in the order given, repeats included; none replaces another here.
        options.thresholds.push_back(std::move(threshold.value()));
    }
    // Without an input argument the default "-" of ReportJsonOptions stands.
    if (input) {
        options.input = *input;
    }
    return ReportJsonCommand{std::move(options)};
}

}  // namespace tps
