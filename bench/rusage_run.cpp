// Runs a command and reports what it cost: CPU time (user, system), peak resident memory and
// wall time, for every load tool alike, so that the comparison does not depend on the shell
// or on an extra package.
//
//   tps_rusage --output FILE [--timeout SECONDS] -- COMMAND [ARG]...
//
// The command keeps standard input, output and error. FILE receives one line of JSON:
// user_s, sys_s, max_rss_kib, wall_s, exit_status (null when killed by a signal), signal,
// timed_out. The usage covers the command and every descendant it waited for; the peak is
// the largest single process's. A command still running at the timeout is killed (SIGKILL).
//
// Exit status: the command's own; 128 + signal when a signal ended it; 124 when it timed
// out; 125 when the command line is invalid, the command cannot be started or FILE cannot
// be written (then on standard error).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int EXIT_TIMED_OUT = 124;
constexpr int EXIT_OWN_FAILURE = 125;
constexpr int EXIT_SIGNAL_BASE = 128;
constexpr int EXIT_EXEC_FAILED = 127;

struct RunOptions {
    std::string output;
    unsigned timeout_s = 0;      // 0: no limit
    std::vector<char*> command;  // null-terminated for execvp
};

constexpr std::string_view USAGE =
    "Usage: tps_rusage --output FILE [--timeout SECONDS] -- COMMAND [ARG]...\n";

std::optional<RunOptions> parse_options(int argc, char** argv) {
    RunOptions options;
    int index = 1;
    for (; index < argc; index += 2) {
        const std::string_view name = argv[index];
        if (name == "--") {
            ++index;
            break;
        }
        if (index + 1 >= argc) {
            return std::nullopt;
        }
        const std::string_view value = argv[index + 1];
        if (name == "--output") {
            options.output = std::string(value);
        } else if (name == "--timeout") {
            const auto* end = value.data() + value.size();
            const auto [stop, error] = std::from_chars(value.data(), end, options.timeout_s);
            if (error != std::errc{} || stop != end) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    if (options.output.empty() || index >= argc) {
        return std::nullopt;
    }
    options.command.assign(argv + index, argv + argc);
    options.command.push_back(nullptr);
    return options;
}

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

struct Ending {
    int status = 0;
    rusage usage{};
    bool timed_out = false;
};

// Waits for `child`, killing it at `deadline`. SIGCHLD is blocked by the caller, so it can be
// waited for with a time limit; every pass either reaps the child or consumes one signal or
// ends with the deadline, and after the kill the wait blocks until the child is gone.
std::optional<Ending> wait_for(pid_t child,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    Ending ending;
    for (;;) {
        const pid_t reaped = wait4(child, &ending.status, deadline ? WNOHANG : 0, &ending.usage);
        if (reaped == child) {
            return ending;
        }
        if (reaped < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (reaped != 0) {
            continue;  // interrupted
        }
        const auto left = *deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            kill(child, SIGKILL);
            ending.timed_out = true;
            deadline.reset();
            continue;
        }
        const auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait_time{static_cast<time_t>(left_ns / 1'000'000'000),
                                 static_cast<long>(left_ns % 1'000'000'000)};
        sigtimedwait(&child_signal, nullptr, &wait_time);
    }
}

int exit_status_of(const Ending& ending) {
    if (ending.timed_out) {
        return EXIT_TIMED_OUT;
    }
    if (WIFEXITED(ending.status)) {
        return WEXITSTATUS(ending.status);
    }
    return EXIT_SIGNAL_BASE + WTERMSIG(ending.status);
}

boost::json::object report_of(const Ending& ending, double wall_s) {
    boost::json::object line;
    line["user_s"] = seconds_of(ending.usage.ru_utime);
    line["sys_s"] = seconds_of(ending.usage.ru_stime);
    line["max_rss_kib"] = static_cast<std::int64_t>(ending.usage.ru_maxrss);  // KiB on Linux
    line["wall_s"] = wall_s;
    if (WIFEXITED(ending.status)) {
        line["exit_status"] = WEXITSTATUS(ending.status);
        line["signal"] = nullptr;
    } else {
        line["exit_status"] = nullptr;
        line["signal"] = WIFSIGNALED(ending.status) ? WTERMSIG(ending.status) : 0;
    }
    line["timed_out"] = ending.timed_out;
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << USAGE;
        return EXIT_OWN_FAILURE;
    }

    sigset_t child_signal;
    sigset_t previous;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_signal, &previous);

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::cerr << "tps_rusage: fork failed: " << std::strerror(errno) << '\n';
        return EXIT_OWN_FAILURE;
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);  // the mask would survive exec
        execvp(options->command.front(), options->command.data());
        std::fprintf(stderr, "tps_rusage: cannot run %s: %s\n", options->command.front(),
                     std::strerror(errno));
        _exit(EXIT_EXEC_FAILED);
    }

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options->timeout_s > 0) {
        deadline = started + std::chrono::seconds(options->timeout_s);
    }
    const auto ending = wait_for(child, deadline);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    if (!ending) {
        std::cerr << "tps_rusage: waiting for the command failed: " << std::strerror(errno) << '\n';
        return EXIT_OWN_FAILURE;
    }

    std::ofstream output(options->output, std::ios::trunc);
    output << boost::json::serialize(report_of(*ending, wall.count())) << '\n';
    output.flush();
    if (!output) {
        std::cerr << "tps_rusage: cannot write " << options->output << '\n';
        return EXIT_OWN_FAILURE;
    }
    return exit_status_of(*ending);
}
