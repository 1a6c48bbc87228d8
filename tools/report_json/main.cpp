// tps_report_json: a run's standard output in, its figures as JSON out, and a verdict on the
// limits asked for. The format is read by src/report/run_output_reader.cpp.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "json_text.hpp"
#include "project_version.hpp"
#include "report/run_output_reader.hpp"
#include "report/thresholds.hpp"
#include "run_json.hpp"

namespace {

// The run was read and its document written, but at least one limit was missed.
constexpr int EXIT_SHORT_OF_MINIMUM = 1;
// Shared by every failure, from a wrong command line to a failed write, so that a caller can tell
// them from a missed limit.
constexpr int EXIT_NOT_A_REPORT = 2;

// The whole of `input` ("-": standard input), or why it cannot be read.
tps::Result<std::string> read_all(const std::string& input) {
    const bool from_stdin = input == "-";
    std::FILE* file = from_stdin ? stdin : std::fopen(input.c_str(), "rb");
    const std::string shown = from_stdin ? "standard input" : input;
    if (file == nullptr) {
        return tps::Error{"cannot open " + shown + ": " + std::strerror(errno), {}};
    }
    std::string text;
    std::vector<char> buffer(1U << 16U);
    std::size_t got = 0;
    // A short read is not taken as the end: the loop goes on until fread gives nothing, which
    // means end of file or an error, and ferror tells the two apart.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        text.append(buffer.data(), got);
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may overwrite errno.
    const int error = errno;
    // Standard input was not opened here, so it is left open.
    if (!from_stdin) {
        std::fclose(file);
    }
    if (failed) {
        return tps::Error{"cannot read " + shown + ": " + std::strerror(error), {}};
    }
    return text;
}

// Returns the status so that main can report a failure and leave in one statement.
int fail(const std::string& message) {
    std::cerr << "tps_report_json: " << message << std::endl;
    return EXIT_NOT_A_REPORT;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away must surface as a write error.
    std::signal(SIGPIPE, SIG_IGN);
    auto command = tps::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!command) {
        return fail(command.error().message + "\nTry 'tps_report_json --help'.");
    }
    if (std::holds_alternative<tps::HelpRequested>(command.value())) {
        std::cout << tps::usage_text() << std::flush;
        return std::cout ? 0 : EXIT_NOT_A_REPORT;
    }
    if (std::holds_alternative<tps::VersionRequested>(command.value())) {
        std::cout << "tps_report_json " << project::version << std::endl;
        return std::cout ? 0 : EXIT_NOT_A_REPORT;
    }
    const auto& options = std::get<tps::ReportJsonOptions>(command.value());

    const auto text = read_all(options.input);
    if (!text) {
        return fail(text.error().message);
    }
    const auto run = tps::read_run_output(text.value());
    if (!run) {
        return fail("not the output of a tps_benchmark run: " + run.error().message);
    }
    // Limits are judged before anything is printed, so that an Error here leaves standard output
    // empty.
    const auto short_of = tps::shortfalls(run.value(), options.thresholds);
    if (!short_of) {
        return fail(short_of.error().message);
    }
    // std::endl flushes, so a failed write shows in the stream state tested next, not after main
    // has returned.
    std::cout << tps::json_text(tps::run_json(run.value())) << std::endl;
    if (!std::cout) {
        return fail(std::string("cannot write standard output: ") + std::strerror(errno));
    }
    // The missed limits go to standard error after the document, so they never mix with the JSON.
    for (const std::string& line : short_of.value()) {
        std::cerr << "tps_report_json: " << line << "\n";
    }
    std::cerr << std::flush;
    return short_of.value().empty() ? 0 : EXIT_SHORT_OF_MINIMUM;
}
