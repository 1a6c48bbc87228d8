/*
 * Starts children with fork and exec, polls for their end and stops them by signal. The pid from
 * spawn_process goes to wait_for_exit or stop_process, and the call that obtains the exit code
 * also reaps the child. After that the pid must not be used again, as the system may give it to
 * another process.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tps::test {
namespace {

using namespace std::chrono_literals;

// SIGKILL (9) gives 137 and SIGTERM (15) gives 143.
int shell_exit_code(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return -1;
}

}  // namespace

pid_t spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& stdout_path,
                    const std::filesystem::path& stderr_path) {
    if (argv.empty()) {
        throw std::runtime_error("spawn_process: empty command");
    }
    // Everything the child needs is prepared before fork: after it, only async-signal-safe
    // calls are allowed.
    std::vector<char*> arguments;
    // These pointers refer to the strings in argv, which stay alive until exec; execvp does not
    // modify them, hence the const_cast below.
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    const std::string out = stdout_path.string();
    const std::string err = stderr_path.string();
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come. The
        // changed parent pid reveals that, and the child leaves by itself.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int in_fd = ::open("/dev/null", O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 ||
            ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
            ::_exit(127);
        }
        // Signals the test process ignores (SIGPIPE, typically) must not stay ignored here.
        ::signal(SIGPIPE, SIG_DFL);
        // The signal mask survives exec, so a signal blocked in the calling thread would stay
        // blocked in the new program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvp(arguments[0], arguments.data());
        // Reached only when exec failed. The parent already has its pid by then, so it learns of
        // this through exit code 127 and the stderr file.
        static constexpr char EXEC_FAILED[] = "exec failed\n";
        [[maybe_unused]] const ssize_t written = ::write(2, EXEC_FAILED, sizeof EXEC_FAILED - 1);
        ::_exit(127);
    }
    return pid;
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        // Asked before the deadline is checked, so even a zero timeout notices a child that has
        // already exited.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return shell_exit_code(status);
        }
        if (done < 0 && errno != EINTR) {
            return -1;  // not our child (already reaped)
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
}

int stop_process(pid_t pid, std::chrono::milliseconds grace) {
    ::kill(pid, SIGTERM);
    // Only the child itself gets SIGTERM; the rest of its group is signalled only once the grace
    // is over.
    if (const auto code = wait_for_exit(pid, grace)) {
        return *code;
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    return wait_for_exit(pid, 10s).value_or(-1);
}

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // For a missing file this just sets stream error flags, and the text stays empty.
    text << file.rdbuf();
    return text.str();
}

}  // namespace tps::test
