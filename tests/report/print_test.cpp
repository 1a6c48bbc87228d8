/*
 * Compares what each print function puts on standard output, caught by pointing descriptor 1 at a
 * temporary file while it runs, with the text the matching render function returns for the same
 * records.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "report/report.hpp"
#include "report/summary.hpp"
#include "results_builder.hpp"

namespace tps {
namespace {

// Runs `write` with standard output sent to a temporary file and returns what reached it.
template <typename Write>
std::string captured_stdout(Write write) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    // Flush before the switch, so text already buffered goes to the real output and not into the
    // capture.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file), STDOUT_FILENO);
    write();
    // Flush while descriptor 1 is still the file, or buffered text would miss the capture.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    std::string text;
    // The duplicated descriptor shares the file's offset, which writing left at the end.
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(file);
    return text;
}

BenchmarkResults sample() {
    return test::results_record("Standard Transactions", 1, 1, Duration{1, 0}, 1.0, {test::ms(5)});
}

TEST(Print, ReportWritesTheRenderedTextToStandardOutput) {
    const BenchmarkResults results = sample();
    EXPECT_EQ(captured_stdout([&] { print_report(results); }), render_report(results));
}

TEST(Print, SummaryWritesTheRenderedTextToStandardOutput) {
    const std::vector<BenchmarkResults> all_results = {sample(), sample()};
    EXPECT_EQ(captured_stdout([&] { print_summary(all_results); }), render_summary(all_results));
}

}  // namespace
}  // namespace tps
