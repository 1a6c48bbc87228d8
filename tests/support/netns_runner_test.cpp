// The private-network runner: a command against a stand-in on 127.0.0.1:8080 in its own
// namespace. bash's /dev/tcp is the client, as nothing else is sure to be installed.
#include "support/netns_runner.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tps::test {
namespace {

// A request to 127.0.0.1:8080 from bash; prints the answer.
std::vector<std::string> bash_request(const std::string& method, const std::string& target,
                                      const std::string& body = "") {
    // Descriptor 3 is the connection, open both ways, and exit code 3 means that connecting
    // failed. ${#3} fills in Content-Length; it counts characters, which equals bytes for the
    // ASCII bodies used here. "Connection: close" matters, since cat ends only when the server
    // closes.
    const std::string script =
        "exec 3<>/dev/tcp/127.0.0.1/8080 || exit 3; printf '%s %s HTTP/1.1\\r\\nHost: x\\r\\n"
        "Connection: close\\r\\nContent-Length: %d\\r\\n\\r\\n%s' \"$1\" \"$2\" \"${#3}\" \"$3\" "
        ">&3; cat <&3";
    // The second "bash" becomes $0, so method, target and body are $1, $2 and $3 and need no
    // quoting inside the script.
    return {"bash", "-c", script, "bash", method, target, body};
}

class NetnsRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!private_network_available()) {
            // A skip in SetUp also keeps the test body from running.
            GTEST_SKIP() << private_network_skip_reason();
        }
    }
};

TEST_F(NetnsRunner, RunsACommandAgainstTheStandInOnPort8080) {
    NetnsOptions options;
    options.command = bash_request("POST", "/api/v1/faucet",
                                   R"({"address":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9"})");
    options.stand_in_args = {"--on", "faucet=status:503"};
    const NetnsRun run = run_in_private_network(options);
    // This is the exit code of bash, whose last command is cat: an HTTP 503 is still a successful
    // exchange.
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.stdout_text.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u)
        << run.stdout_text;
    ASSERT_TRUE(run.stats);
    EXPECT_EQ(run.stats->requests.faucet, 1u);
    EXPECT_EQ(run.stats->answers(503), 1u);
    EXPECT_EQ(run.stats->connections_open, 0u);
    ASSERT_EQ(run.requests.size(), 1u);
    EXPECT_EQ(run.requests[0].target, "/api/v1/faucet");
    EXPECT_EQ(run.stand_in_exit_code, 0) << run.stand_in_stderr;
}

TEST_F(NetnsRunner, WithoutStandInNothingListens) {
    NetnsOptions options;
    options.with_stand_in = false;
    options.command = bash_request("GET", "/__stand_in/ok");
    const NetnsRun run = run_in_private_network(options);
    // The 3 comes from `|| exit 3` in the request script, so the connection itself failed and no
    // request was sent.
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_NE(run.stderr_text.find("Connection refused"), std::string::npos) << run.stderr_text;
    EXPECT_FALSE(run.stats);
    EXPECT_TRUE(run.requests.empty());
}

TEST_F(NetnsRunner, CommandIsStoppedAtItsTimeout) {
    NetnsOptions options;
    options.command = {"sleep", "30"};
    options.timeout = std::chrono::seconds(1);
    const NetnsRun run = run_in_private_network(options);
    EXPECT_TRUE(run.timed_out);
    // 124 is the code the timeout utility uses for a command that ran over its time.
    EXPECT_EQ(run.exit_code, 124);
}

TEST_F(NetnsRunner, StdoutClosedOrReadByAReaderThatLeavesEarly) {
    NetnsOptions closed;
    closed.with_stand_in = false;
    closed.stdout_mode = StdoutMode::closed;
    // echo fails when descriptor 1 is closed, and its status goes to standard error, the one
    // stream left to report on.
    closed.command = {"bash", "-c", "echo hello; echo \"status $?\" >&2"};
    const NetnsRun without_stdout = run_in_private_network(closed);
    EXPECT_NE(without_stdout.stderr_text.find("status 1"), std::string::npos)
        << without_stdout.stderr_text;

    NetnsOptions early;
    early.with_stand_in = false;
    early.stdout_mode = StdoutMode::reader_closes_early;
    early.stdout_read_bytes = 10;
    // Ignoring SIGPIPE makes echo fail, which leads to exit 7, where the signal would have ended
    // bash with 141 (128 + 13). The loop offers nearly 1 MB, far more than a pipe buffers by
    // default, so it cannot finish unnoticed after the reader has left.
    early.command = {"bash", "-c",
                     "trap '' PIPE; for i in $(seq 1 100000); do "
                     "echo line$i || exit 7; done; exit 0"};
    const NetnsRun cut = run_in_private_network(early);
    // Ten bytes: "line1\n" is six and "line" the other four.
    EXPECT_EQ(cut.stdout_text, "line1\nline");
    EXPECT_EQ(cut.exit_code, 7);
}

}  // namespace
}  // namespace tps::test
