// The progress line: shown on standard error when it is a terminal (a pseudo-terminal made by
// util-linux `script`, standard output going to a file), with standard output unchanged. That
// nothing at all reaches a standard error that is not a terminal, the other end-to-end tests
// check on every run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "run_output.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tps::test {
namespace {

constexpr std::string_view ERASE = "\r\033[K";

// A run whose standard error is a terminal and whose standard output goes to `output`: script
// runs the benchmark on a new pseudo-terminal and copies what reaches it, which is standard
// error alone, to its own standard output (the returned run's stdout_text).
NetnsRun run_on_a_terminal(const std::filesystem::path& output,
                           std::vector<std::string> stand_in_args) {
    NetnsOptions options;
    options.command = {"script",
                       "-q",
                       "-e",
                       "-c",
                       std::string("exec ") + TPS_BENCHMARK_BINARY + " >" + output.string(),
                       "/dev/null"};
    options.stand_in_args = std::move(stand_in_args);
    options.timeout = std::chrono::seconds(120);
    return run_in_private_network(options);
}

TEST(ProgressTest, OnATerminalStandardErrorShowsEachPhaseAndStandardOutputStaysTheSame) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    if (std::system("command -v script >/dev/null") != 0) {
        GTEST_SKIP() << "util-linux script is not installed (scripts/install-deps.sh test)";
    }
    const TempDir directory("tps-progress");
    const auto output = directory.path / "stdout.txt";
    // Every funding request fails after 300 ms, so that the line is redrawn mid-phase.
    const NetnsRun run = run_on_a_terminal(output, {"--on", "faucet=status:503,delay:300"});
    ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;

    expect_output_matches(read_text_file(output),
                          expected_run_output(0, the_three_tests(500, 200, 100)));

    const std::string& terminal = run.stdout_text;
    // Only the line, drawn over itself: no line end, each state after an erase, and erased at
    // the end.
    EXPECT_EQ(terminal.find('\n'), std::string::npos) << terminal;
    EXPECT_TRUE(terminal.starts_with(ERASE)) << terminal;
    EXPECT_TRUE(terminal.ends_with(ERASE)) << terminal;
    // Each phase from its start, with its total.
    for (const char* start :
         {"Funding wallets: 0/10 done, 0 failed, 0.0 s", "Warm-up: 0/20 done, 0 failed, 0.0 s",
          "Standard Transactions: 0/500 done, 0 failed, 0.0 s",
          "Privacy Mixing: 0/200 done, 0 failed, 0.0 s",
          "PaaS API Keys: 0/100 done, 0 failed, 0.0 s"}) {
        EXPECT_NE(terminal.find(std::string(ERASE) + start), std::string::npos) << start;
    }
    // The failures as they come: funding lasts over three seconds, redrawn a few times a second.
    EXPECT_TRUE(std::regex_search(
        terminal, std::regex(R"(Funding wallets: ([1-9]|10)/10 done, \1 failed, \d+\.\d s)")))
        << terminal;
}

// Standard output and error on one terminal, as a user sees a run: every state of the line is
// taken away before anything else reaches the terminal, and what remains is the run's output.
TEST(ProgressTest, OnTheSameTerminalTheLineIsErasedBeforeEachOutput) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    if (std::system("command -v script >/dev/null") != 0) {
        GTEST_SKIP() << "util-linux script is not installed (scripts/install-deps.sh test)";
    }
    NetnsOptions options;
    options.command = {"script", "-q", "-e", "-c", TPS_BENCHMARK_BINARY, "/dev/null"};
    options.stand_in_args = {"--on", "faucet=status:503,delay:300"};
    options.timeout = std::chrono::seconds(120);
    const NetnsRun run = run_in_private_network(options);
    ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;

    const std::string& terminal = run.stdout_text;
    const std::regex state(R"(\r\x1b\[K[A-Za-z -]+: \d+/\d+ done, \d+ failed, \d+\.\d s)");
    int states = 0;
    for (auto match = std::sregex_iterator(terminal.begin(), terminal.end(), state);
         match != std::sregex_iterator(); ++match, ++states) {
        const auto after = static_cast<std::size_t>(match->position() + match->length());
        EXPECT_EQ(terminal.substr(after, ERASE.size()), ERASE)
            << "after " << match->str().substr(ERASE.size())
            << " came: " << terminal.substr(after, 40);
    }
    EXPECT_GE(states, 5) << terminal;

    // The terminal turns each line end into CR LF.
    std::string shown = std::regex_replace(terminal, state, "");
    shown = std::regex_replace(shown, std::regex(R"(\r\x1b\[K)"), "");
    shown = std::regex_replace(shown, std::regex("\r\n"), "\n");
    expect_output_matches(shown, expected_run_output(0, the_three_tests(500, 200, 100)));
}

// After each test that had failures, one line on the terminal tells them by cause, adding up
// to the report's count; a test without failures shows none, and standard output is the same
// as ever.
TEST(ProgressTest, OnATerminalEachTestsFailuresAreToldByCause) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    if (std::system("command -v script >/dev/null") != 0) {
        GTEST_SKIP() << "util-linux script is not installed (scripts/install-deps.sh test)";
    }
    const TempDir directory("tps-causes");
    const auto output = directory.path / "stdout.txt";
    // Every other transaction answered 503 (the warm-up's 20 take the first ones, so Test 1
    // starts on an answered one); every mixing request read and then dropped unanswered.
    const NetnsRun run =
        run_on_a_terminal(output, {"--on", "transactions=cycle:200/503", "--on", "mixer=close"});
    ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
    expect_output_matches(read_text_file(output),
                          expected_run_output(10, the_three_tests(250, 0, 100)));

    const std::string& terminal = run.stdout_text;
    EXPECT_NE(terminal.find("Failed: 250 = 250 answered 503\r\n"), std::string::npos) << terminal;
    std::smatch closed;
    ASSERT_TRUE(std::regex_search(
        terminal, closed,
        std::regex(
            R"(Failed: 200 = (\d+) closed by the node before any answer \(on a (reused|new) connection\)(?: \+ (\d+) closed by the node before any answer \(on a (?:reused|new) connection\))?\r\n)")))
        << terminal;
    const auto count = [](const std::ssub_match& part) {
        return part.matched ? std::stoull(part.str()) : 0ULL;
    };
    EXPECT_EQ(count(closed[1]) + count(closed[3]), 200U) << closed.str();
    // Two lines: none after Test 3, which had no failure.
    std::size_t lines = 0;
    for (std::size_t at = terminal.find("Failed: "); at != std::string::npos;
         at = terminal.find("Failed: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2U) << terminal;
}

}  // namespace
}  // namespace tps::test
