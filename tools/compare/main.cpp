// tps_compare: how the figures of several runs spread, and whether a candidate's runs differ
// from a baseline's beyond that spread.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "comparison.hpp"
#include "json_output.hpp"
#include "json_text.hpp"
#include "max_regression.hpp"
#include "project_version.hpp"
#include "run_set.hpp"
#include "svg_plot.hpp"
#include "text_output.hpp"

namespace {

// The comparison was made and at least one figure is worse by more than its maximum.
constexpr int EXIT_REGRESSION = 1;
// Kept apart from a regression, so that a script reading the exit status can tell "got worse" from
// "could not tell". fail() returns it, and so does help or version text that could not be written.
constexpr int EXIT_CANNOT_JUDGE = 2;

int fail(const std::string& message) {
    std::cerr << "tps_compare: " << message << std::endl;
    return EXIT_CANNOT_JUDGE;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away must surface as a write error.
    std::signal(SIGPIPE, SIG_IGN);
    auto command = tps::parse_compare_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!command) {
        return fail(command.error().message + "\nTry 'tps_compare --help'.");
    }
    if (std::holds_alternative<tps::CompareHelp>(command.value())) {
        std::cout << tps::compare_usage_text() << std::flush;
        // The stream is flushed before it is tested, since a failed write may only show once the
        // buffer goes out.
        return std::cout ? 0 : EXIT_CANNOT_JUDGE;
    }
    if (std::holds_alternative<tps::CompareVersion>(command.value())) {
        std::cout << "tps_compare " << project::version << std::endl;
        return std::cout ? 0 : EXIT_CANNOT_JUDGE;
    }
    // Help and version have returned by now. std::get throws if the variant holds anything but
    // CompareOptions, so a new alternative needs its own branch above.
    const auto& options = std::get<tps::CompareOptions>(command.value());

    const auto baseline = tps::load_run_set(options.baseline);
    if (!baseline) {
        return fail(baseline.error().message);
    }
    // Empty means that one set was given, which is no failure; a failed load is a filled optional
    // holding an Error.
    std::optional<tps::Result<tps::RunSet>> candidate;
    if (!options.candidate.empty()) {
        candidate = tps::load_run_set(options.candidate);
        if (!candidate->ok()) {
            return fail(candidate->error().message);
        }
    }
    // Without a candidate the single set is only summarized. That result is wrapped in a Result so
    // that both branches have one type and share the check below.
    auto comparison = candidate ? tps::compare(baseline.value(), candidate->value())
                                : tps::Result<tps::Comparison>(tps::summarize(baseline.value()));
    if (!comparison) {
        return fail(comparison.error().message);
    }
    // Judged before anything is printed: a maximum that cannot be applied ends the program with
    // status 2 and an empty standard output.
    const auto exceeded = tps::regressions(comparison.value(), options.maxima);
    if (!exceeded) {
        return fail(exceeded.error().message);
    }

    if (options.json) {
        std::cout << tps::json_text(tps::comparison_json(comparison.value(), exceeded.value()))
                  << std::endl;
    } else {
        std::cout << tps::comparison_text(comparison.value()) << std::flush;
    }
    // Both branches above have flushed, so a full disk or a closed pipe has already marked the
    // stream as failed here.
    if (!std::cout) {
        return fail(std::string("cannot write standard output: ") + std::strerror(errno));
    }
    if (options.svg) {
        if (const auto drawn = tps::draw_svg(comparison.value(), *options.svg); !drawn) {
            return fail(drawn.error().message);
        }
    }
    // These lines go to standard error in both modes, which keeps standard output a single JSON
    // document under the json option.
    for (const std::string& line : exceeded.value()) {
        std::cerr << "tps_compare: " << line << "\n";
    }
    std::cerr << std::flush;
    return exceeded.value().empty() ? 0 : EXIT_REGRESSION;
}
