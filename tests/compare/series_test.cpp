// scripts/series.sh (installed as tps_series) against the stand-in node in a private network:
// the runs it keeps, the facts beside them, the summary at the end, and what stops it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "end_to_end/run_output.hpp"
#include "project_version.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tps::test {
namespace {

constexpr const char* SERIES = TPS_SOURCE_DIR "/scripts/series.sh";

// The script with the build's tps_benchmark and tps_compare first in PATH, none of the
// caller's proxy variables, and `environment` ("NAME=value") added.
std::vector<std::string> series_command(const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& environment = {}) {
    std::vector<std::string> command = {"env"};
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
        command.insert(command.end(), {"-u", name});
    }
    const std::string path =
        std::filesystem::path(TPS_BENCHMARK_BINARY).parent_path().string() + ":" +
        std::filesystem::path(TPS_COMPARE_BINARY).parent_path().string() + ":/usr/bin:/bin";
    command.push_back("PATH=" + path);
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), {"bash", SERIES});
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Series, KeepsEachRunWithTheMachinesFactsAndSummarisesThem) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    TempDir dir("tps-series");
    const std::filesystem::path runs = dir.path / "runs";
    NetnsOptions options;
    // A proxy whose value holds a password: its name is kept, never the value.
    options.command =
        series_command({"--pause", "0.2", "2", runs.string()},
                       {"HTTP_PROXY=http://someone:hunter2@192.0.2.1:3128", "NO_PROXY=127.0.0.1"});
    options.timeout = std::chrono::seconds(90);
    const NetnsRun run = run_in_private_network(options);
    ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "");  // not a terminal: no progress
    EXPECT_TRUE(holds(run.stdout_text, "2 runs (" + runs.string() + ")")) << run.stdout_text;
    EXPECT_TRUE(holds(run.stdout_text, "Test 3: PaaS API Keys")) << run.stdout_text;
    EXPECT_EQ(run.requests.size(), 2U * 830U);
    for (const char* name : {"run-001", "run-002"}) {
        const std::string output = read_text_file(runs / (std::string(name) + ".txt"));
        EXPECT_TRUE(holds(output, "✅ Benchmark Complete!")) << name;
        const std::string facts = read_text_file(runs / (std::string(name) + ".facts"));
        for (const std::string& line :
             {std::string("\nprocessors: "), std::string("\ncpu_model: "),
              std::string("\nkernel: Linux "), std::string("\nload_average_before: "),
              std::string("\nload_average_after: "),
              "\nversion: " + std::string(project::version) + "\n",
              std::string("\nbenchmark_sha256: "),
              std::string("\nproxy_variables_set: HTTP_PROXY NO_PROXY\n"),
              std::string("\nexit_status: 0\n")}) {
            EXPECT_TRUE(holds(facts, line)) << name << " lacks '" << line << "':\n" << facts;
        }
        EXPECT_FALSE(holds(facts, "hunter2")) << facts;
        EXPECT_FALSE(holds(facts, "192.0.2.1")) << facts;
        EXPECT_FALSE(std::filesystem::exists(runs / (std::string(name) + ".err")));
    }
    EXPECT_FALSE(std::filesystem::exists(runs / "run-003.txt"));
}

TEST(Series, ShowsProgressOnATerminal) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    TempDir dir("tps-series");
    const std::filesystem::path runs = dir.path / "runs";
    const std::filesystem::path summary = dir.path / "summary.txt";
    const std::filesystem::path terminal = dir.path / "terminal.txt";
    // script(1) gives the series a terminal as standard error; its standard output still goes
    // to a file.
    std::string command;
    for (const std::string& word : series_command({"--pause", "0", "1", runs.string()})) {
        command += "'" + word + "' ";
    }
    NetnsOptions options;
    options.command = {"script", "-qec", command + "> '" + summary.string() + "'",
                       terminal.string()};
    options.timeout = std::chrono::seconds(60);
    const NetnsRun run = run_in_private_network(options);
    ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
    const std::string shown = read_text_file(terminal);
    EXPECT_TRUE(holds(shown, "series.sh: run 1 of 1 (" + runs.string() + "/run-001.txt)")) << shown;
    EXPECT_TRUE(holds(shown, "\r\033[K")) << shown;  // each line erased before the next
    const std::string text = read_text_file(summary);
    EXPECT_TRUE(text.starts_with("1 run (" + runs.string() + ")\n")) << text;
    EXPECT_FALSE(holds(text, "\033")) << text;
}

TEST(Series, AFailingRunStopsTheSeriesAndStaysApart) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    TempDir dir("tps-series");
    const std::filesystem::path runs = dir.path / "runs";
    NetnsOptions options;
    // A proxy the benchmark refuses: it stops with exit status 1 before sending anything.
    options.command =
        series_command({"--pause", "0", "3", runs.string()}, {"HTTP_PROXY=ftp://192.0.2.1:21"});
    options.timeout = std::chrono::seconds(60);
    const NetnsRun run = run_in_private_network(options);
    EXPECT_EQ(run.exit_code, 1) << run.stdout_text << run.stderr_text;
    EXPECT_TRUE(holds(run.stderr_text, "run 1 of 3 failed (exit status 1)")) << run.stderr_text;
    EXPECT_TRUE(holds(run.stderr_text, "Error:")) << run.stderr_text;
    EXPECT_TRUE(std::filesystem::exists(runs / "run-001.txt.failed"));
    EXPECT_FALSE(std::filesystem::exists(runs / "run-001.txt"));
    EXPECT_TRUE(holds(read_text_file(runs / "run-001.facts"), "\nexit_status: 1\n"));
    EXPECT_TRUE(run.requests.empty());
}

TEST(Series, RefusesWhatItCannotDoWithoutRunningAnything) {
    TempDir dir("tps-series");
    std::filesystem::create_directory(dir.path / "used");
    std::ofstream(dir.path / "used" / "run-001.txt") << "an earlier series\n";
    struct Case {
        std::vector<std::string> arguments;
        int expected_exit;
        std::string expected;  // in standard error, or standard output for exit status 0
    };
    const Case cases[] = {
        {{"3", (dir.path / "used").string()}, 2, "holds runs already"},
        {{"0"}, 2, "N must be a whole number of runs"},
        {{"ten"}, 2, "N must be a whole number of runs"},
        {{}, 2, "how many runs?"},
        {{"--pause", "soon", "3"}, 2, "--pause must be a number"},
        {{"1", "a", "b"}, 2, "too many arguments"},
        {{"--help"}, 0, "Usage: tps_series [--pause SECONDS] N [DIR]"},
        {{"--version"}, 0, "tps_series " + std::string(project::version) + "\n"},
    };
    for (const Case& c : cases) {
        const pid_t pid =
            spawn_process(series_command(c.arguments), dir.path / "out", dir.path / "err");
        const auto code = wait_for_exit(pid, std::chrono::seconds(30));
        ASSERT_TRUE(code.has_value());
        const std::string out = read_text_file(dir.path / "out");
        const std::string err = read_text_file(dir.path / "err");
        std::filesystem::remove(dir.path / "out");
        std::filesystem::remove(dir.path / "err");
        EXPECT_EQ(*code, c.expected_exit) << c.expected << "\n" << err;
        EXPECT_TRUE(holds(c.expected_exit == 0 ? out : err, c.expected)) << c.expected << "\n"
                                                                         << out << err;
    }
    EXPECT_EQ(read_text_file(dir.path / "used" / "run-001.txt"), "an earlier series\n");
}

}  // namespace
}  // namespace tps::test
