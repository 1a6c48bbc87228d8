// Exit statuses of the real binary: 1 when the HTTP client cannot be built, 101 when
// standard output cannot be written; and the standard descriptors it may be started with.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "run_output.hpp"
#include "support/process.hpp"

namespace tps::test {
namespace {

NetnsRun run_with(StdoutMode mode, std::vector<std::string> command = {TPS_BENCHMARK_BINARY}) {
    NetnsOptions options;
    options.command = std::move(command);
    options.stdout_mode = mode;
    options.timeout = std::chrono::seconds(60);
    return run_in_private_network(options);
}

TEST(ExitStatusTest, ClosedStandardOutputIsAFatalStop) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    const auto run = run_with(StdoutMode::closed);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_NE(run.stderr_text.find("failed printing to stdout"), std::string::npos)
        << run.stderr_text;
    EXPECT_EQ(run.stats->requests_total, 0U);  // it stopped before sending anything
}

TEST(ExitStatusTest, AReaderThatGoesAwayIsAFatalStopNotASilentDeath) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    NetnsOptions options;
    options.command = {TPS_BENCHMARK_BINARY};
    options.stdout_mode = StdoutMode::reader_closes_early;
    options.stdout_read_bytes = 10;
    const auto run = run_in_private_network(options);
    EXPECT_EQ(run.exit_code, 101) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("Broken pipe"), std::string::npos) << run.stderr_text;
}

TEST(ExitStatusTest, AClientThatCannotBeBuiltEndsTheRunAfterTheBanner) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    // Only OpenSSL's null provider: no TLS context can be made.
    const TempDir directory("tps-openssl-conf");
    const auto conf = directory.path / "openssl.cnf";
    std::ofstream(conf) << "openssl_conf = openssl_init\n[openssl_init]\nproviders = "
                           "provider_sect\n[provider_sect]\nnull = null_sect\n[null_sect]\n"
                           "activate = 1\n";
    const auto run = run_with(StdoutMode::capture,
                              {"env", "OPENSSL_CONF=" + conf.string(), TPS_BENCHMARK_BINARY});
    EXPECT_EQ(run.exit_code, 1);
    const auto expected = expected_run_output(0, {});
    std::vector<ExpectedLine> banner(expected.begin(), expected.begin() + 8);
    expect_output_matches(run.stdout_text, banner);
    const std::regex report(
        "Error: failed to build the HTTP client\n\nCaused by:\n"
        "    0: could not prepare the TLS client context\n"
        "    1: error:[0-9A-F]+:SSL routines::[^\n]+\n(    [0-9]+: [^\n]+\n)*");
    EXPECT_TRUE(std::regex_match(run.stderr_text, report)) << run.stderr_text;
    EXPECT_EQ(run.stats->requests_total, 0U);
}

TEST(ExitStatusTest, AProxyVariableThatCannotWorkEndsTheRunAfterTheBanner) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    const auto run =
        run_with(StdoutMode::capture, {"env", "HTTP_PROXY=garbage", TPS_BENCHMARK_BINARY});
    EXPECT_EQ(run.exit_code, 1);
    const auto expected = expected_run_output(0, {});
    std::vector<ExpectedLine> banner(expected.begin(), expected.begin() + 8);
    expect_output_matches(run.stdout_text, banner);
    EXPECT_EQ(run.stderr_text,
              "Error: failed to build the HTTP client\n\nCaused by:\n"
              "    0: invalid proxy in HTTP_PROXY: \"garbage\"\n"
              "    1: expected [scheme://]host:port\n");
    EXPECT_EQ(run.stats->requests_total, 0U);
}

// Memory that runs out fails the request in hand or stops the run with 101; it never aborts
// the process. Under a 64 MiB address-space limit the run completes here.
TEST(ExitStatusTest, ALowAddressSpaceLimitNeverAborts) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve far more address space than the limit allows";
#endif
    const auto run =
        run_with(StdoutMode::capture, {"prlimit", "--as=67108864", TPS_BENCHMARK_BINARY});
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 101) << run.exit_code << run.stderr_text;
    if (run.exit_code == 0) {
        expect_output_matches(run.stdout_text,
                              expected_run_output(10, the_three_tests(500, 200, 100)));
    }
}

TEST(StandardDescriptorsTest, ANonBlockingStdoutThatIsFullForAMomentIsWaitedFor) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    // Full when the run starts, read half a second later.
    const auto run =
        run_with(StdoutMode::capture, {TPS_FULL_PIPE_BINARY, "500", TPS_BENCHMARK_BINARY});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    expect_output_matches(run.stdout_text, expected_run_output(10, the_three_tests(500, 200, 100)));
}

TEST(StandardDescriptorsTest, ClosedStdinAndStderrBecomeDevNullNotTheProgramsOwnFiles) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    // Started with descriptors 0 and 2 closed; a second into the run (slowed by the node),
    // what they name is looked up and printed after the run's own output.
    const std::string script =
        "exec 2>&-; \"$0\" <&- & pid=$!; sleep 1; "
        "fds=$(readlink /proc/$pid/fd/0 /proc/$pid/fd/2); wait $pid; status=$?; "
        "echo fds: $fds; exit $status";
    NetnsOptions options;
    options.command = {"bash", "-c", script, TPS_BENCHMARK_BINARY};
    options.stand_in_args = {"--on", "all=delay:20"};
    options.timeout = std::chrono::seconds(120);
    const auto run = run_in_private_network(options);
    EXPECT_EQ(run.exit_code, 0);
    const std::string descriptors = "fds: /dev/null /dev/null\n";
    ASSERT_GE(run.stdout_text.size(), descriptors.size());
    const auto split = run.stdout_text.size() - descriptors.size();
    EXPECT_EQ(run.stdout_text.substr(split), descriptors) << run.stdout_text;
    expect_output_matches(run.stdout_text.substr(0, split),
                          expected_run_output(10, the_three_tests(500, 200, 100)));
    ASSERT_TRUE(run.stats);
    EXPECT_EQ(run.stats->requests_total, 830U);
}

}  // namespace
}  // namespace tps::test
