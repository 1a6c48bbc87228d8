// tps_compare as a pipeline runs it: its exit statuses, the line a regression leaves on
// standard error, its JSON and its picture, on the recorded runs of tests/data/series.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "project_version.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tps::test {
namespace {

// A path below the recorded runs.
std::string data(const std::string& path) {
    return std::string(TPS_SOURCE_DIR) + "/tests/data/series/" + path;
}

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end with each stream sent to its own file, so output of any length
// cannot block it as an unread pipe would. Both files are read into strings before dir goes out of
// scope.
Outcome run_compare(const std::vector<std::string>& arguments) {
    TempDir dir("tps-compare-test");
    std::vector<std::string> argv = {TPS_COMPARE_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = spawn_process(argv, dir.path / "out", dir.path / "err");
    const auto code = wait_for_exit(pid, std::chrono::seconds(60));
    Outcome outcome;
    // No code means the program was still running after 60 s; it is then stopped, and stop_process
    // supplies the exit code.
    outcome.exit_code = code ? *code : stop_process(pid, std::chrono::seconds(1));
    outcome.out = read_text_file(dir.path / "out");
    outcome.err = read_text_file(dir.path / "err");
    return outcome;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Ten runs of the instant node, picked from the recording as `first`, `first` + 2, ...
std::vector<std::string> instant_runs(int first) {
    std::vector<std::string> files;
    // Steps of 2 let two calls share one recording without overlap: first = 1 takes runs 1, 3 ..
    // 19 and first = 2 takes runs 2, 4 .. 20. Being interleaved, both sets span the same stretch
    // of the recording.
    for (int run = first; run < first + 20; run += 2) {
        char name[32];
        // Padded to three digits to match the recorded names: run 1 is run-001.txt.
        std::snprintf(name, sizeof name, "run-%03d.txt", run);
        files.emplace_back(data("instant/") + name);
    }
    return files;
}

TEST(CompareProgram, MaxRegressionFailsExactlyWhenAFigureIsWorseBeyondItsMaximum) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int expected_exit;
        std::vector<std::string> expected_lines;  // on standard error
    };
    // Odd runs against even runs of the same node, so any difference is noise between runs. With 0
    // % allowed on all six figures, exit status 0 shows that a difference must be more than noise
    // to count as a regression.
    std::vector<std::string> same = instant_runs(1);
    same.emplace_back("--vs");
    const std::vector<std::string> other = instant_runs(2);
    same.insert(same.end(), other.begin(), other.end());
    std::vector<std::string> same_gated = same;
    for (const char* figure : {"tps", "success-rate", "median", "p95", "p99", "max"}) {
        same_gated.insert(same_gated.end(), {"--max-regression", std::string(figure) + "=0"});
    }
    const std::string fast = data("delay20");
    const std::string slow = data("delay25");
    // A limit is FIGURE=PERCENT for every test, so p99=5 must give three lines, or
    // TEST=FIGURE=PERCENT for one. The test may be given by name in any letter case or by number,
    // as in 2=median=5, and the option takes its value as a separate argument or after "=". The
    // expected lines stop before the measured value, so the cases fix which figures fail and not
    // by how much.
    const Case cases[] = {
        {"20 ms against 25 ms, P99 at most 5 % worse",
         {fast, "--vs", slow, "--max-regression", "p99=5"},
         1,
         {"tps_compare: Test 1 (Standard Transactions) P99 is ",
          "tps_compare: Test 2 (Privacy Mixing) P99 is ",
          "tps_compare: Test 3 (PaaS API Keys) P99 is "}},
        {"20 ms against 25 ms, one test's TPS",
         {fast, "--vs", slow, "--max-regression=paas api keys=TPS=5"},
         1,
         {"tps_compare: Test 3 (PaaS API Keys) TPS is "}},
        {"20 ms against 25 ms, by the test's number",
         {fast, "--vs", slow, "--max-regression", "2=median=5"},
         1,
         {"tps_compare: Test 2 (Privacy Mixing) median is "}},
        {"20 ms against 25 ms, more allowed than it got worse",
         {fast, "--vs", slow, "--max-regression", "p99=90", "--max-regression", "tps=90"},
         0,
         {}},
        {"25 ms against 20 ms: better, not worse",
         {slow, "--vs", fast, "--max-regression", "p99=0", "--max-regression", "tps=0"},
         0,
         {}},
        {"two sets of the same node, every figure gated at 0 %", same_gated, 0, {}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run_compare(c.arguments);
        EXPECT_EQ(outcome.exit_code, c.expected_exit) << c.name << "\n" << outcome.err;
        for (const std::string& line : c.expected_lines) {
            EXPECT_TRUE(contains(outcome.err, line)) << c.name << "\n" << outcome.err;
        }
        if (c.expected_exit == 1) {
            // The change and the interval, and the tables on standard output all the same.
            EXPECT_TRUE(contains(outcome.err, "% worse (ratio ")) << outcome.err;
            EXPECT_TRUE(contains(outcome.err, "% interval ")) << outcome.err;
            EXPECT_TRUE(contains(outcome.out, "Test 1: Standard Transactions")) << outcome.out;
        } else {
            // A gate that holds leaves standard error wholly empty, so any text there fails the
            // case.
            EXPECT_EQ(outcome.err, "") << c.name;
        }
    }
}

// Status 2 keeps a comparison that could not be made apart from status 1, a regression found.
// Standard output must stay empty, so that no partial table can be taken for a result.
TEST(CompareProgram, WhatCannotBeJudgedIsExitStatus2) {
    TempDir dir("tps-compare-input");
    const auto write = [&](const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the program opens it.
        std::ofstream(dir.path / name) << text;
        return (dir.path / name).string();
    };
    const std::string not_a_run = write("notes.txt", "hello\n");
    std::filesystem::create_directory(dir.path / "empty");
    const std::string one = data("delay20/run-001.txt");
    const std::string two = data("delay20/run-002.txt");
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    // The cases cover unusable input, incomplete arguments and limits that cannot be applied. One
    // run against one gives no interval, and with p99=5 that is an error: a limit that cannot be
    // judged must not pass as one that held.
    const Case cases[] = {
        {{(dir.path / "missing.txt").string()}, "cannot open"},
        {{not_a_run}, "notes.txt: not the output of a tps_benchmark run"},
        {{(dir.path / "empty").string()}, "no run in"},
        {{data("delay20"), "--vs", not_a_run}, "not the output of a tps_benchmark run"},
        {{}, "no runs given"},
        {{one, "--vs"}, "no candidate after --vs"},
        {{one, "--max-regression", "p99=5"}, "needs a baseline and a candidate"},
        {{one, "--vs", two, "--max-regression", "p99=5"}, "no interval to judge"},
        {{data("delay20"), "--vs", data("delay25"), "--max-regression", "p42=5"},
         "unknown figure 'p42'"},
        {{data("delay20"), "--vs", data("delay25"), "--max-regression", "p99=-1"},
         "not a percentage"},
        {{data("delay20"), "--vs", data("delay25"), "--max-regression", "Test 9=p99=1"},
         "no test 'Test 9'"},
        {{"--bogus"}, "unknown option"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run_compare(c.arguments);
        // These cases have no name, so the joined arguments identify the one that failed.
        std::string shown;
        for (const std::string& argument : c.arguments) {
            shown += argument + " ";
        }
        EXPECT_EQ(outcome.exit_code, 2) << shown << "\n" << outcome.err;
        EXPECT_TRUE(contains(outcome.err, c.expected)) << shown << "\n" << outcome.err;
        EXPECT_EQ(outcome.out, "") << shown;
    }
}

// One short set is enough to lose the interval: the baseline has 2 runs, while the delay25 folder
// gets intervals in other tests. Without a --max-regression nothing has to be judged, so the
// tables are still printed and the status is 0.
TEST(CompareProgram, SetsOfFewerThanThreeRunsGetNoInterval) {
    const Outcome outcome = run_compare(
        {data("delay20/run-001.txt"), data("delay20/run-002.txt"), "--vs", data("delay25")});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_TRUE(contains(outcome.out, "baseline:  2 runs")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "no interval")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "No interval can be given where a set has fewer than 3 runs"))
        << outcome.out;
}

// Without --vs all the files form a single set, so the table describes the spread of each figure
// and compares nothing.
TEST(CompareProgram, OneSetShowsEachFiguresSpread) {
    const Outcome outcome = run_compare(
        {data("delay20/run-001.txt"), data("delay20/run-002.txt"), data("delay20/run-003.txt")});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    // The spaces around names such as "  TPS " tie the match to an indented row label rather than
    // to the same word elsewhere in the output.
    for (const char* part : {"3 runs (", "Test 1: Standard Transactions", "Test 2: Privacy Mixing",
                             "Test 3: PaaS API Keys", "figure", "runs", "median", "min-max",
                             "IQR (Q1-Q3)", "  TPS ", "  success rate (%) ", "  P99 (ms) "}) {
        EXPECT_TRUE(contains(outcome.out, part)) << part << "\n" << outcome.out;
    }
}

TEST(CompareProgram, JsonHoldsTheVerdicts) {
    const Outcome outcome = run_compare({"--json", data("delay20"), "--vs", data("delay25")});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const boost::json::value document = boost::json::parse(outcome.out);
    EXPECT_EQ(document.at("format").as_string(), "tps_compare");
    EXPECT_EQ(document.at("sets").as_array().size(), 2U);
    EXPECT_EQ(document.at("interval").at("method").as_string(), "bootstrap");
    const auto& tests = document.at("tests").as_array();
    ASSERT_EQ(tests.size(), 3U);
    for (const auto& test : tests) {
        const auto& figures = test.at("figures").as_array();
        // The figures are read by position below, so their order is part of what is checked: 0 is
        // tps and 4 is p99.
        ASSERT_EQ(figures.size(), 6U);
        EXPECT_EQ(figures[0].at("figure").as_string(), "tps");
        EXPECT_EQ(figures[0].at("verdict").as_string(), "worse");
        EXPECT_EQ(figures[4].at("figure").as_string(), "p99");
        EXPECT_EQ(figures[4].at("verdict").as_string(), "worse");
        const auto& interval = figures[4].at("interval").as_array();
        // A latency ratio above 1 means a slower candidate: 25 ms against 20 ms is 1.25. With the
        // lower end above 1 the whole interval lies on the worse side, which is what the verdict
        // "worse" rests on. The ratio itself may not fall below that end.
        EXPECT_GT(interval[0].as_double(), 1.0);
        EXPECT_GE(figures[4].at("ratio").as_double(), interval[0].as_double());
    }
    // Only a figure beyond a given --max-regression is listed here. No limit was given, so the
    // list is empty and the status 0 although the verdicts above are "worse".
    EXPECT_TRUE(document.at("regressions").as_array().empty());
}

TEST(CompareProgram, DrawsTpsAndP99OfEachTest) {
    TempDir dir("tps-compare-svg");
    // The space and the apostrophe check that such a path survives being handed on to gnuplot.
    const std::string svg = (dir.path / "it's here.svg").string();
    const Outcome outcome = run_compare({"--svg", svg, data("delay20"), "--vs", data("delay25")});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const std::string picture = read_text_file(svg);
    EXPECT_TRUE(contains(picture, "<svg")) << picture.substr(0, 200);
    for (const char* title : {"Test 1: Standard Transactions - TPS",
                              "Test 3: PaaS API Keys - P99 (ms)", "baseline", "candidate"}) {
        EXPECT_TRUE(contains(picture, title)) << title;
    }
    // The folder does not exist, so the picture cannot be written: that is status 2 as well, with
    // a message that names gnuplot.
    const Outcome unwritable =
        run_compare({"--svg", (dir.path / "no/such/folder.svg").string(), data("delay20")});
    EXPECT_EQ(unwritable.exit_code, 2);
    EXPECT_TRUE(contains(unwritable.err, "gnuplot")) << unwritable.err;
}

// Both options succeed without any runs, where an empty command line is status 2. The help is
// checked only by its opening words, so its text can grow; the version line is compared whole,
// against the project's own constant.
TEST(CompareProgram, HelpAndVersion) {
    const Outcome help = run_compare({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: tps_compare ")) << help.out;
    const Outcome version = run_compare({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "tps_compare " + std::string(project::version) + "\n");
}

}  // namespace
}  // namespace tps::test
