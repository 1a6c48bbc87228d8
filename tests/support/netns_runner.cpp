#include "support/netns_runner.hpp"

#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>

#ifndef TPS_SUPPORT_NETNS_SCRIPT
#error "TPS_SUPPORT_NETNS_SCRIPT must name run_in_netns.sh"
#endif

namespace tps::test {
namespace {

using namespace std::chrono_literals;

// Setting up, starting and stopping the stand-in, on top of the command's own time.
constexpr auto runner_margin = 30s;

std::string check_private_network() {
    if (::geteuid() != 0) {
        return "network namespaces need root (unshare -n); not running as root";
    }
    const TempDir dir("tps-netns-check");
    pid_t pid = -1;
    try {
        pid = spawn_process({"unshare", "-n", "--", "ip", "link", "set", "lo", "up"},
                            dir.path / "out", dir.path / "err");
    } catch (const std::exception& error) {
        return std::string("cannot run unshare: ") + error.what();
    }
    const auto code = wait_for_exit(pid, 10s);
    if (!code) {
        stop_process(pid, 1s);
        return "unshare -n did not finish within 10 s";
    }
    if (*code != 0) {
        return "unshare -n ip link set lo up failed (exit " + std::to_string(*code) +
               "): " + read_text_file(dir.path / "err");
    }
    return {};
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
    return "capture";
}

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
    static const std::string reason = check_private_network();
    return reason;
}

bool private_network_available() {
    return private_network_unavailable_reason().empty();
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
    std::vector<std::string> argv = {"unshare",
                                     "-n",
                                     "--",
                                     "bash",
                                     TPS_SUPPORT_NETNS_SCRIPT,
                                     work.string(),
                                     std::to_string(options.timeout.count()),
                                     stdout_mode_word(options.stdout_mode),
                                     std::to_string(options.stdout_read_bytes),
                                     options.with_stand_in ? options.stand_in_binary : "",
                                     std::to_string(options.stand_in_args.size())};
    argv.insert(argv.end(), options.stand_in_args.begin(), options.stand_in_args.end());
    argv.insert(argv.end(), options.command.begin(), options.command.end());

    const pid_t pid = spawn_process(argv, work / "runner.out", work / "runner.err");
    const auto runner_code = wait_for_exit(pid, options.timeout + runner_margin);
    if (!runner_code) {
        stop_process(pid, 1s);
        throw std::runtime_error("the namespace runner did not finish in time: " +
                                 read_text_file(work / "runner.err"));
    }
    if (const std::string error = read_text_file(work / "runner_error"); !error.empty()) {
        throw std::runtime_error("namespace run failed: " + error);
    }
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
