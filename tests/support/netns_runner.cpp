/*
 * Wraps a test's command in unshare and the runner script, then turns the files which that run
 * leaves in a temporary directory into a NetnsRun. Probing comes first: the unshare forms are
 * tried on first use and the outcome is kept, so it decides for the whole process whether a run
 * may start and what a skipped test reports. Input reaches the script as positional arguments, and
 * results come back as files, where a missing one reads as empty text.
 */
#include "support/netns_runner.hpp"

#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#ifndef TPS_SUPPORT_NETNS_SCRIPT
#error "TPS_SUPPORT_NETNS_SCRIPT must name run_in_netns.sh"
#endif
#ifndef TPS_SUPPORT_SKIP_NOTES
#error "TPS_SUPPORT_SKIP_NOTES must name the file ctest prints skip reasons from"
#endif

namespace tps::test {
namespace {

using namespace std::chrono_literals;

// Setting up, starting and stopping the stand-in, on top of the command's own time.
constexpr auto RUNNER_MARGIN = 30s;

// Once find_private_network returns, exactly one of the two fields is empty.
struct PrivateNetwork {
    std::vector<std::string> unshare;  // the command that makes one; empty when none works
    std::string unavailable_reason;
};

// Why `unshare_command -- ip link set lo up` fails here, or nothing when it works.
std::string try_private_network(const std::vector<std::string>& unshare_command) {
    const TempDir dir("tps-netns-check");
    std::vector<std::string> argv = unshare_command;
    // Bringing lo up needs a new namespace and also the rights to configure it, so this proves
    // more than a bare unshare would.
    argv.insert(argv.end(), {"--", "ip", "link", "set", "lo", "up"});
    std::string command;
    for (const std::string& word : unshare_command) {
        command += word + " ";
    }
    pid_t pid = -1;
    try {
        // A missing unshare does not throw here, as exec fails in the child: it shows below as
        // exit 127 with "exec failed" as the error text.
        pid = spawn_process(argv, dir.path / "out", dir.path / "err");
    } catch (const std::exception& error) {
        return std::string("cannot run unshare: ") + error.what();
    }
    const auto code = wait_for_exit(pid, 10s);
    if (!code) {
        stop_process(pid, 1s);
        return command + "did not finish within 10 s";
    }
    if (*code != 0) {
        std::string error = read_text_file(dir.path / "err");
        // Trailing newlines go, because the caller may append ", and " with the next candidate's
        // failure.
        while (!error.empty() && error.back() == '\n') {
            error.pop_back();
        }
        return command + "-- ip link set lo up failed (exit " + std::to_string(*code) +
               "): " + error;
    }
    return {};
}

// Root makes a network namespace directly. Anyone else, and root where that is refused (a
// container without the capability), makes a user namespace with it in which they are root
// (`unshare -rn`); that needs a kernel that allows unprivileged user namespaces.
PrivateNetwork find_private_network() {
    std::vector<std::vector<std::string>> candidates;
    if (::geteuid() == 0) {
        candidates.push_back({"unshare", "-n"});
    }
    candidates.push_back({"unshare", "-r", "-n"});
    PrivateNetwork found;
    for (const auto& candidate : candidates) {
        const std::string failure = try_private_network(candidate);
        if (failure.empty()) {
            found.unshare = candidate;
            // Root may have been refused `-n` and then succeeded with `-r -n`; the first failure
            // must not linger, as an empty reason means available.
            found.unavailable_reason.clear();
            return found;
        }
        found.unavailable_reason += (found.unavailable_reason.empty() ? "" : ", and ") + failure;
    }
    found.unavailable_reason = "no private network namespace: " + found.unavailable_reason;
    return found;
}

const PrivateNetwork& private_network() {
    // The static is initialised on first use, under the language's own locking, so the first
    // caller pays for the probe and later ones share its answer.
    static const PrivateNetwork NETWORK = find_private_network();
    return NETWORK;
}

std::string stdout_mode_word(StdoutMode mode) {
    switch (mode) {
        case StdoutMode::capture:
            return "capture";
        case StdoutMode::closed:
            return "closed";
        case StdoutMode::reader_closes_early:
            return "reader";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new mode has no case.
    return "capture";
}

// Gives -1 for a file that is missing, empty or does not start with a number. A trailing newline
// does no harm: "7\n" reads as 7.
int read_code(const std::filesystem::path& path) {
    const std::string text = read_text_file(path);
    try {
        return text.empty() ? -1 : std::stoi(text);
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

const std::string& private_network_unavailable_reason() {
    return private_network().unavailable_reason;
}

bool private_network_available() {
    return !private_network().unshare.empty();
}

std::string private_network_skip_reason() {
    const std::string& reason = private_network_unavailable_reason();
    // Appended whole in one write, so that tests running at once do not mix their lines.
    if (std::FILE* notes = std::fopen(TPS_SUPPORT_SKIP_NOTES, "a")) {
        const std::string line = reason + "\n";
        std::fwrite(line.data(), 1, line.size(), notes);
        std::fclose(notes);
    }
    return reason;
}

NetnsRun run_in_private_network(const NetnsOptions& options) {
    if (!private_network_available()) {
        throw std::runtime_error(private_network_unavailable_reason());
    }
    if (options.command.empty()) {
        throw std::runtime_error("run_in_private_network: empty command");
    }
    const TempDir dir("tps-netns");
    const std::filesystem::path& work = dir.path;
    std::vector<std::string> argv = private_network().unshare;
    argv.insert(argv.end(),
                {"--", "bash", TPS_SUPPORT_NETNS_SCRIPT, work.string(),
                 std::to_string(options.timeout.count()), stdout_mode_word(options.stdout_mode),
                 std::to_string(options.stdout_read_bytes),
                 options.with_stand_in ? options.stand_in_binary : "",
                 std::to_string(options.stand_in_args.size())});
    argv.insert(argv.end(), options.stand_in_args.begin(), options.stand_in_args.end());
    argv.insert(argv.end(), options.command.begin(), options.command.end());

    const pid_t pid = spawn_process(argv, work / "runner.out", work / "runner.err");
    // The default timeout of 120 s gives the runner 150 s in all.
    const auto runner_code = wait_for_exit(pid, options.timeout + RUNNER_MARGIN);
    if (!runner_code) {
        stop_process(pid, 1s);
        throw std::runtime_error("the namespace runner did not finish in time: " +
                                 read_text_file(work / "runner.err"));
    }
    // Looked at before the exit code, so that the specific message wins over the generic one
    // below.
    if (const std::string error = read_text_file(work / "runner_error"); !error.empty()) {
        throw std::runtime_error("namespace run failed: " + error);
    }
    // The command's own failure arrives in the exit_code file, not as the runner's code. A runner
    // that exits 0 without that file counts as failed, otherwise the missing result would pass for
    // an exit code of -1.
    if (*runner_code != 0 || !std::filesystem::exists(work / "exit_code")) {
        throw std::runtime_error("namespace runner failed (exit " + std::to_string(*runner_code) +
                                 "): " + read_text_file(work / "runner.err"));
    }

    NetnsRun run;
    run.exit_code = read_code(work / "exit_code");
    run.timed_out = std::filesystem::exists(work / "timed_out");
    run.stdout_text = read_text_file(work / "stdout");
    run.stderr_text = read_text_file(work / "stderr");
    if (options.with_stand_in) {
        run.stand_in_exit_code = read_code(work / "stand_in_exit_code");
        run.stand_in_stderr = read_text_file(work / "stand_in.err");
        if (const std::string stats = read_text_file(work / "stats.json"); !stats.empty()) {
            run.stats = parse_stand_in_stats(stats);
        }
        run.requests = parse_request_log(read_text_file(work / "requests.jsonl"));
    }
    return run;
}

}  // namespace tps::test
