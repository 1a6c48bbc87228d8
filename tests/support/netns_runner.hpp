// Runs a command against the stand-in node on 127.0.0.1:8080 inside a private network
// namespace (loopback up), for programs whose address cannot be changed. Root makes the
// namespace with `unshare -n`; anyone else with `unshare -rn` (a user namespace of their own).
#pragma once

#include "support/stand_in.hpp"
#include "support/stand_in_records.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tps::test {

enum class StdoutMode {
    capture,              // standard output is kept in NetnsRun::stdout_text
    closed,               // the command starts with standard output closed
    reader_closes_early,  // a pipe whose reader keeps stdout_read_bytes bytes, then closes it
};

struct NetnsOptions {
    std::vector<std::string> command;        // argv; argv[0] a path or a name found in PATH
    bool with_stand_in = true;               // false: nothing listens on 127.0.0.1:8080
    std::vector<std::string> stand_in_args;  // e.g. {"--on", "transactions=status:503"}
    std::string stand_in_binary = default_stand_in_binary();
    std::chrono::seconds timeout{120};  // the command is stopped (TERM, KILL 5 s later) after it
    StdoutMode stdout_mode = StdoutMode::capture;
    std::size_t stdout_read_bytes = 0;  // for reader_closes_early
};

struct NetnsRun {
    int exit_code = -1;       // shell form: 128 + N when signal N ended the command
    bool timed_out = false;   // the command was stopped at the timeout
    std::string stdout_text;  // all of it (capture) or what the reader kept
    std::string stderr_text;
    // With a stand-in: its counters at its graceful stop, and its request log.
    std::optional<StandInStats> stats;
    std::vector<LoggedRequest> requests;
    int stand_in_exit_code = -1;
    std::string stand_in_stderr;
};

// Whether this process can make network namespaces (`unshare -n` as root, else `unshare -rn`).
// Checked once.
bool private_network_available();
const std::string& private_network_unavailable_reason();  // empty when available

// For a test that skips: GTEST_SKIP() << private_network_skip_reason(). Also leaves the reason
// in the notes that ctest prints after its run, as its own output hides why a test skipped.
std::string private_network_skip_reason();

// Throws std::runtime_error when the run cannot be set up (no namespace, the stand-in does not
// start) or does not finish within the command's timeout plus a margin.
NetnsRun run_in_private_network(const NetnsOptions& options);

}  // namespace tps::test
