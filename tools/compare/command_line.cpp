/*
 * Turns the arguments of tps_compare into a set of options, a request for the help or the version,
 * or an Error with a message for the user. One pass from left to right sorts the paths into the
 * two sets and reads the options; rules about the line as a whole, such as a set left empty, are
 * checked after it. Option values come from option_value, which may move the loop's index past the
 * argument it takes.
 */
#include "command_line.hpp"

#include "option_value.hpp"

#include <string_view>

namespace tps {

// The options, figure names and numbers are written out here, so a change to the parser, to
// figure_key or to the interval's rules needs a matching change in this text.
std::string compare_usage_text() {
    return "Usage: tps_compare [OPTION]... RUNS...\n"
           "       tps_compare [OPTION]... BASELINE... --vs CANDIDATE...\n"
           "Reads the standard output of tps_benchmark runs (files, or folders whose *.txt\n"
           "files are runs, as tps_series keeps them) and prints, for each test and figure\n"
           "(TPS, success rate, median, P95, P99, max latency), how the runs spread: their\n"
           "number, median, min-max and interquartile range. Given a baseline and a\n"
           "candidate, it prints the ratio of the candidate's median to the baseline's with\n"
           "a bootstrap interval (fixed seed: the same runs give the same answer), and a\n"
           "verdict: better, worse, or no change beyond the noise. The intervals hold at 95%\n"
           "for all the figures together; a set needs 3 runs for one.\n"
           "\n"
           "      --vs                        the paths after it are the candidate\n"
           "      --max-regression [TEST=]FIGURE=PCT\n"
           "                                  fail when FIGURE (tps, success-rate, median,\n"
           "                                  p95, p99, max) is worse by more than PCT\n"
           "                                  percent and its verdict is worse; TEST is a\n"
           "                                  test's name or number (every test without it)\n"
           "      --json                      write one JSON document instead of the tables\n"
           "      --svg FILE                  draw each test's TPS and P99 in FILE (gnuplot)\n"
           "  -h, --help                      print this help and exit\n"
           "      --version                   print the version and exit\n"
           "\n"
           "Exit status: 0 when no maximum is exceeded, 1 when one is (a line on standard\n"
           "error names the test, the figure, the change and the interval), 2 when an input\n"
           "is not a run's output or cannot be read, the command line is wrong, a maximum\n"
           "applies to a figure without an interval, or the picture cannot be drawn.\n";
}

// The first thing that settles the outcome wins: "--help --bogus" asks for the help, while
// "--bogus --help" is an Error.
Result<CompareCommand> parse_compare_command_line(const std::vector<std::string>& arguments) {
    CompareOptions options;
    bool options_end = false;
    bool candidate = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and an empty argument count as paths. After "--" so does everything else,
        // even "--vs", so the set can no longer change: "a --vs -- -b" makes "-b" a candidate.
        if (options_end || argument == "-" || !argument.starts_with('-')) {
            (candidate ? options.candidate : options.baseline).push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_end = true;
        } else if (argument == "--help" || argument == "-h") {
            return CompareCommand{CompareHelp{}};
        } else if (argument == "--version") {
            return CompareCommand{CompareVersion{}};
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--vs") {
            if (candidate) {
                return Error{"--vs given twice: two sets at most", {}};
            }
            candidate = true;
        } else {
            // Without a '=' find gives npos and the name is the whole argument. The flags above
            // match exactly, so "--json=1" ends up here and is refused as unknown option '--json'.
            const std::string_view name = std::string_view(argument).substr(0, argument.find('='));
            if (name != "--svg" && name != "--max-regression") {
                return Error{"unknown option '" + std::string(name) + "'", {}};
            }
            // Relies on name being the start of arguments[i]: "--svg=a.svg" yields "a.svg" by
            // skipping six characters, and "--svg=" yields an empty value, not a missing one.
            const auto found = option_value(arguments, i, name);
            if (!found) {
                return Error{std::string(name) + " needs a value", {}};
            }
            const std::string& value = *found;
            if (name == "--svg") {
                // A repeated --svg replaces the earlier file, whereas each --max-regression adds a
                // maximum.
                options.svg = value;
                continue;
            }
            auto maximum = parse_max_regression(value);
            if (!maximum) {
                return Error{"--max-regression: " + maximum.error().message, {}};
            }
            options.maxima.push_back(std::move(maximum.value()));
        }
    }
    if (options.baseline.empty()) {
        return Error{candidate ? "no baseline before --vs" : "no runs given", {}};
    }
    if (candidate && options.candidate.empty()) {
        return Error{"no candidate after --vs", {}};
    }
    // A maximum limits the change from one set to another, so with a single set there is nothing
    // to hold it against.
    if (!candidate && !options.maxima.empty()) {
        return Error{
            "--max-regression needs a baseline and a candidate (BASELINE... --vs "
            "CANDIDATE...)",
            {}};
    }
    return CompareCommand{std::move(options)};
}

}  // namespace tps
