// tps_report_json as a user runs it: a run's output in (a file or standard input), one JSON
// document out, and the exit status a pipeline acts on. Its input comes from the program's own
// printers, and once from a real run against the stand-in.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_version.hpp"
#include "report/printed_run.hpp"
#include "report/results_builder.hpp"
#include "run_output.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tps::test {
namespace {

// The tests here turn records into printed benchmark text, hand that text to the real
// tps_report_json binary through run_program, and compare the exit code, standard output and
// standard error collected in this struct. Most work on the fixed text of sample_run(), whose JSON
// form is SAMPLE_JSON, so those two and DATE have to change together. The expected exit codes are
// 0 when the limits hold, 1 when one is missed and 2 when nothing can be judged. The last test
// feeds in the output of a real benchmark run instead.
struct ProgramRun {
    int exit_code = -1;
    std::string stdout_text;
    std::string stderr_text;
};

// A placeholder compared by content in run_program, because the temporary path is not known when a
// test lists its arguments.
constexpr std::string_view FROM_FILE = "<the input as a file argument>";

// Runs tps_report_json with `arguments`, its standard input read from `input` (a file made
// for it); FROM_FILE in the arguments is replaced by that file's path.
ProgramRun run_program(const std::vector<std::string>& arguments, const std::string& input) {
    // Both output files live in this directory, so they are read into the result before it goes
    // out of scope.
    const TempDir directory("tps-report-json");
    const std::filesystem::path input_path = directory.path / "run.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program starts. Binary mode keeps the bytes as given.
    std::ofstream(input_path, std::ios::binary) << input;
    // The second "bash" becomes $0 and the input path $1; after the shift, "$@" is the binary and
    // its arguments. The quotes keep a name such as "Standard Transactions=80" in one argument.
    // With exec the program replaces the shell, so the pid waited for and the exit status are its
    // own.
    std::vector<std::string> argv = {"bash",
                                     "-c",
                                     R"(input=$1; shift; exec "$@" <"$input")",
                                     "bash",
                                     input_path.string(),
                                     TPS_REPORT_JSON_BINARY};
    for (const std::string& argument : arguments) {
        argv.push_back(argument == FROM_FILE ? input_path.string() : argument);
    }
    const auto out = directory.path / "stdout";
    const auto err = directory.path / "stderr";
    const pid_t pid = spawn_process(argv, out, err);
    ProgramRun run;
    const auto status = wait_for_exit(pid, std::chrono::seconds(30));
    // An empty status means the 30 seconds ran out. The process is then stopped and the output
    // still collected, so the failure recorded on the next line comes with whatever was printed.
    run.exit_code = status ? *status : stop_process(pid, std::chrono::seconds(1));
    EXPECT_TRUE(status.has_value()) << "tps_report_json did not finish";
    run.stdout_text = read_text_file(out);
    run.stderr_text = read_text_file(err);
    return run;
}

// In the form the run prints; the JSON joins day and time with a T and ends with Z.
constexpr std::string_view DATE = "2026-12-16 03:38:01";

// A run with each kind of test: one with latencies, one where nothing succeeded, one with
// no transactions at all.
std::string sample_run() {
    // The first record gives 4 of 5, so 80 and 20 percent. Its latencies count as whole
    // milliseconds, 26, 10, 2 and 62: their average is 100 / 4 = 25, and the median of an even
    // count is the upper middle one, 26. The time of 0.083594 s is printed as 0.08.
    return printed_run(
        {
            results_record("Standard Transactions", 4, 1, Duration{0, 83'594'000}, 5981.36,
                           {ms(26, 999'999), ms(10), ms(2, 500'000), ms(62)}),
            results_record("Privacy Mixing", 0, 200, Duration{1, 250'000'000}, 0.0),
            results_record("PaaS API Keys", 0, 0, Duration{},
                           std::numeric_limits<double>::quiet_NaN()),
        },
        DATE);
}

// What sample_run() reads as, byte for byte: every figure of the reports, numbers as a
// person writes them (80, not 8E1 or 80.0), the latency rows only where the report has them,
// NaN as null.
const char* const SAMPLE_JSON =
    R"({"format_version":1,"date":"2026-12-16T03:38:01Z","address":"http://127.0.0.1:8080",)"
    R"("max_concurrent":200,"tests":[)"
    R"({"name":"Standard Transactions","total_transactions":5,"successful":4,)"
    R"("success_percent":80,"failed":1,"failure_percent":20,"total_time_s":0.08,)"
    R"("tps":5981.36,"latency_ms":{"average":25,"median":26,"min":2,"max":62,"p95":62,)"
    R"("p99":62}},)"
    R"({"name":"Privacy Mixing","total_transactions":200,"successful":0,"success_percent":0,)"
    R"("failed":200,"failure_percent":100,"total_time_s":1.25,"tps":0},)"
    R"({"name":"PaaS API Keys","total_transactions":0,"successful":0,"success_percent":null,)"
    R"("failed":0,"failure_percent":null,"total_time_s":0,"tps":null}]})"
    "\n";

// The error_code overload reports malformed text without throwing, so the failure message can show
// the text. The check is an EXPECT because ASSERT can't be used in a function that returns a
// value.
boost::json::value parsed(const std::string& text) {
    boost::system::error_code error;
    auto value = boost::json::parse(text, error);
    EXPECT_FALSE(error) << error.message() << "\n" << text;
    return value;
}

TEST(ReportJsonTest, WritesEveryFigureAsOneJsonDocument) {
    // The same from a file, from standard input, and from "-".
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {std::string(FROM_FILE)}, {}, {"-"}, {"--", std::string(FROM_FILE)}}) {
        // Standard input holds the run in all four cases, so the file forms differ only in naming
        // it as well.
        const ProgramRun run = run_program(arguments, sample_run());
        EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
        EXPECT_EQ(run.stderr_text, "");
        EXPECT_EQ(run.stdout_text, SAMPLE_JSON);
        // The comparison above ties the output to the literal; parsing it shows that the literal
        // itself is valid JSON.
        EXPECT_TRUE(parsed(run.stdout_text).is_object());
    }
}

// A bare number limits every test, while NAME=NUMBER limits one, with the name's case ignored.
// Meeting a limit exactly passes: 80 percent against a minimum of 80, or 62ms against a maximum of
// 62.
TEST(ReportJsonTest, LimitsDecideTheExitStatusAndNameWhatMissedThem) {
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string stderr_text;
    };
    // In the row with three --min-tps options, the named limits replace the general 1 for their
    // tests: Privacy Mixing passes with 0 against 0, but NaN fails even a minimum of 0.
    const Case cases[] = {
        {{"--min-tps", "Standard Transactions=5000"}, 0, ""},
        {{"--min-success-rate=Standard Transactions=80", "--min-tps=Standard Transactions=0"},
         0,
         ""},
        {{"--min-tps", "Standard Transactions=6000"},
         1,
         "tps_report_json: Standard Transactions: TPS 5981.36 is below the minimum 6000\n"},
        {{"--min-success-rate", "50"},
         1,
         "tps_report_json: Privacy Mixing: success rate 0.0% is below the minimum 50%\n"
         "tps_report_json: PaaS API Keys: success rate NaN% is below the minimum 50%\n"},
        {{"--min-tps", "1", "--min-tps", "privacy mixing=0", "--min-tps", "PAAS API KEYS=0"},
         1,
         "tps_report_json: PaaS API Keys: TPS NaN is below the minimum 0\n"},
        {{"--max-p99=Standard Transactions=62", "--max-median", "Standard Transactions=26"}, 0, ""},
        {{"--max-p99", "Standard Transactions=61", "--max-p95=Standard Transactions=100"},
         1,
         "tps_report_json: Standard Transactions: P99 62ms is above the maximum 61ms\n"},
        // A gate on latency does not pass the tests in which nothing succeeded.
        {{"--max-median", "100"},
         1,
         "tps_report_json: Privacy Mixing: median is missing (no request succeeded), so it does "
         "not meet the maximum 100ms\n"
         "tps_report_json: PaaS API Keys: median is missing (no request succeeded), so it does "
         "not meet the maximum 100ms\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.emplace_back(FROM_FILE);
        const ProgramRun run = run_program(arguments, sample_run());
        // The message reads the first two arguments, so every row needs at least two.
        EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments[0] << " " << c.arguments[1];
        // Comparing the whole text also fixes the order of the complaints, which follows the order
        // of the tests in the report.
        EXPECT_EQ(run.stderr_text, c.stderr_text);
        // The document is written whatever the verdict.
        EXPECT_EQ(run.stdout_text, SAMPLE_JSON);
    }
}

// Exit status 2 keeps unusable input or options apart from a missed limit, which gives 1.
TEST(ReportJsonTest, WhatCannotBeJudgedExitsWithTwoAndWritesNothing) {
    const std::string run_text = sample_run();
    // Only the start of the message is compared, so a row can leave out a variable tail, such as
    // the line number for the doubled run.
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string stderr_start;
    };
    // Rows about options or file names carry a valid run on standard input, so only the arguments
    // can cause the error. The nonexistent file also shows that standard input is no fallback, and
    // 'Mixing' that part of a name does not match.
    const Case cases[] = {
        {{}, "", "tps_report_json: not the output of a tps_benchmark run: no banner"},
        {{},
         run_text.substr(0, run_text.find("📊 COMPREHENSIVE")),
         "tps_report_json: not the output of a tps_benchmark run: no summary"},
        {{}, run_text + run_text, "tps_report_json: not the output of a tps_benchmark run: line "},
        {{"/nonexistent/run.txt"},
         run_text,
         "tps_report_json: cannot open /nonexistent/run.txt: No such file or directory"},
        {{"--min-tps", "Mixing=5"},
         run_text,
         "tps_report_json: no test named 'Mixing' in the report (its tests: Standard "
         "Transactions, Privacy Mixing, PaaS API Keys)"},
        {{"--min-tps"}, run_text, "tps_report_json: --min-tps needs a value\n"},
        {{"--min-tps", "fast"}, run_text, "tps_report_json: --min-tps: 'fast' is not a number"},
        {{"--min-success-rate", "101"},
         run_text,
         "tps_report_json: --min-success-rate: '101' is more than 100 percent"},
        {{"--max-tps", "5"}, run_text, "tps_report_json: unknown option '--max-tps'\n"},
        {{"--max-p99", "50ms"}, run_text, "tps_report_json: --max-p99: '50ms' is not a number"},
        {{"a.txt", "b.txt"}, run_text, "tps_report_json: one input at most: 'a.txt', then 'b.txt'"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_program(c.arguments, c.input);
        EXPECT_EQ(run.exit_code, 2) << c.stderr_start;
        EXPECT_EQ(run.stdout_text, "") << c.stderr_start;
        EXPECT_TRUE(run.stderr_text.starts_with(c.stderr_start))
            << run.stderr_text << "\nexpected the start: " << c.stderr_start;
    }
}

TEST(ReportJsonTest, HelpAndVersion) {
    // The empty input would be refused with status 2 if it were read as a run, so status 0 shows
    // that --help is answered without one.
    const ProgramRun help = run_program({"--help"}, "");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.stdout_text.starts_with("Usage: tps_report_json [OPTION]... [FILE]\n"))
        << help.stdout_text;
    for (const char* option : {"--min-success-rate", "--min-tps", "--max-median", "--max-p95",
                               "--max-p99", "--version"}) {
        EXPECT_NE(help.stdout_text.find(option), std::string::npos) << option;
    }
    const ProgramRun version = run_program({"--version"}, "");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.stdout_text, "tps_report_json " + std::string(project::version) + "\n");
}

// The real thing: a whole run against the stand-in, its standard output read back.
TEST(ReportJsonTest, ReadsARealRunsOutput) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    NetnsOptions options;
    options.command = {TPS_BENCHMARK_BINARY};
    // Every mixing request is answered with 500, which gives one test without successes between
    // two that succeed fully.
    options.stand_in_args = {"--on", "mixer=status:500"};
    const NetnsRun benchmark = run_in_private_network(options);
    // The benchmark exits with 0 even though a whole test fails; judging the figures is left to
    // tps_report_json.
    ASSERT_EQ(benchmark.exit_code, 0) << benchmark.stderr_text;

    // Both limits are named, so Privacy Mixing goes unjudged and its 0 percent does not change the
    // exit status.
    const ProgramRun run = run_program({"--min-success-rate", "Standard Transactions=100",
                                        "--min-success-rate", "PaaS API Keys=100"},
                                       benchmark.stdout_text);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    const boost::json::value document = parsed(run.stdout_text);
    EXPECT_EQ(document.at("address").as_string(), "http://127.0.0.1:8080");
    const auto& tests = document.at("tests").as_array();
    // Fatal on a mismatch, because the loop below uses the same index for the three entries of
    // expected.
    ASSERT_EQ(tests.size(), 3U);
    const std::pair<const char*, std::int64_t> expected[] = {
        {"Standard Transactions", 500}, {"Privacy Mixing", 0}, {"PaaS API Keys", 100}};
    for (std::size_t i = 0; i < tests.size(); ++i) {
        EXPECT_EQ(tests[i].at("name").as_string(), expected[i].first);
        EXPECT_EQ(tests[i].at("successful").to_number<std::int64_t>(), expected[i].second);
        // The latency object must be missing, not empty or null, when nothing succeeded.
        EXPECT_EQ(tests[i].as_object().contains("latency_ms"), expected[i].second > 0);
    }

    // And a minimum the failing test cannot meet.
    const ProgramRun strict = run_program({"--min-success-rate", "100"}, benchmark.stdout_text);
    EXPECT_EQ(strict.exit_code, 1);
    EXPECT_EQ(strict.stderr_text,
              "tps_report_json: Privacy Mixing: success rate 0.0% is below the minimum 100%\n");
}

}  // namespace
}  // namespace tps::test
