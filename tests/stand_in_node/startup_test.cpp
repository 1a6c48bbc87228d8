// Starting and stopping the stand-in as a process: what scripts and fixtures wait for.
#include "project_version.hpp"
#include "support/process.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace tps::test {
namespace {

TEST(StandInStartup, PrintsOneListeningLineAndWritesTheReadyFile) {
    StandIn node;
    // Compares the whole output, so any extra line fails. Both files are read without waiting,
    // which relies on the StandIn constructor returning only once the node is ready.
    EXPECT_EQ(read_text_file(node.directory.path / "stdout.txt"),
              "listening on 127.0.0.1:" + std::to_string(node.port()) + "\n");
    EXPECT_EQ(read_text_file(node.directory.path / "ready"), std::to_string(node.port()) + "\n");
    // The temporary name must be gone by the time the ready file is there.
    EXPECT_FALSE(std::filesystem::exists(node.directory.path / "ready.tmp"));
    EXPECT_EQ(node.base_url(), "http://127.0.0.1:" + std::to_string(node.port()));
}

TEST(StandInStartup, PortInUseIsAClearError) {
    // Has to stay alive until the second process has exited, since it is what keeps the port
    // taken.
    StandIn first;
    const TempDir dir;
    const pid_t pid =
        spawn_process({default_stand_in_binary(), "--port", std::to_string(first.port())},
                      dir.path / "out", dir.path / "err");
    const auto code = wait_for_exit(pid, 10s);
    // An empty code means the process was still running after ten seconds, so the second node had
    // started after all.
    ASSERT_TRUE(code) << "a second node on a taken port must not start";
    EXPECT_EQ(*code, 1);
    EXPECT_NE(read_text_file(dir.path / "err")
                  .find("cannot listen on 127.0.0.1:" + std::to_string(first.port()) +
                        ": Address already in use"),
              std::string::npos)
        << read_text_file(dir.path / "err");
    // No listening line may appear on failure, because a script could take it for a successful
    // start.
    EXPECT_EQ(read_text_file(dir.path / "out"), "");
}

TEST(StandInStartup, InvalidCommandLineHelpAndVersion) {
    const TempDir dir;
    const pid_t bad = spawn_process({default_stand_in_binary(), "--on", "faucet=sleepy"},
                                    dir.path / "bad.out", dir.path / "bad.err");
    // A usage error exits with 2, unlike the 1 for a port in use. The result is an optional, so a
    // process that never exits fails this comparison as well.
    EXPECT_EQ(wait_for_exit(bad, 10s), 2);
    EXPECT_NE(read_text_file(dir.path / "bad.err").find("invalid item \"sleepy\""),
              std::string::npos)
        << read_text_file(dir.path / "bad.err");

    const pid_t help = spawn_process({default_stand_in_binary(), "--help"}, dir.path / "help.out",
                                     dir.path / "help.err");
    EXPECT_EQ(wait_for_exit(help, 10s), 0);
    EXPECT_NE(read_text_file(dir.path / "help.out").find("--on ENDPOINT=RULES"), std::string::npos);

    const pid_t version = spawn_process({default_stand_in_binary(), "--version"},
                                        dir.path / "version.out", dir.path / "version.err");
    EXPECT_EQ(wait_for_exit(version, 10s), 0);
    EXPECT_EQ(read_text_file(dir.path / "version.out"),
              "tps_stand_in_node " + std::string(project::version) + "\n");
    EXPECT_EQ(read_text_file(dir.path / "version.err"), "");
}

TEST(StandInStartup, InterruptStopsGracefullyToo) {
    StandIn node;
    ::kill(node.pid, SIGINT);
    const auto code = wait_for_exit(node.pid, 10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    // The exit was collected here and not through stop(), so the code is handed to the fixture,
    // which would otherwise not know that its process is gone.
    node.exit_code = code;
    // The final counters must be written after SIGINT just as after stop().
    EXPECT_TRUE(node.final_stats());
}

}  // namespace
}  // namespace tps::test
