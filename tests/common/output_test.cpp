// The process edges of the output writer, each checked in a child process: the standard
// descriptors are the process's own, and a failure there ends the process.
#include "common/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace tps {
namespace {

// Runs `body` in a child process and returns its exit status (128 + N for signal N).
int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::_Exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool is_dev_null(int fd) {
    struct stat of_fd {};
    struct stat of_null {};
    return ::fstat(fd, &of_fd) == 0 && ::stat("/dev/null", &of_null) == 0 &&
           S_ISCHR(of_fd.st_mode) && of_fd.st_rdev == of_null.st_rdev;
}

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

struct GuardCase {
    const char* closed;  // which of 0, 1, 2 the process starts without
    bool close_stdin;
    bool close_stdout;
    bool close_stderr;
};

TEST(GuardStandardDescriptors, ClosedStdinAndStderrBecomeDevNullStdoutStaysClosed) {
    const GuardCase cases[] = {
        {"none", false, false, false},
        {"stdin", true, false, false},
        {"stderr", false, false, true},
        {"stdin and stderr", true, false, true},
        {"stdout and stderr", false, true, true},
        {"all three", true, true, true},
    };
    for (const GuardCase& c : cases) {
        // Exit status bits: 1 stdin wrong, 2 stdout wrong, 4 stderr wrong.
        const int status = in_child([&c] {
            if (c.close_stdin) {
                ::close(STDIN_FILENO);
            }
            if (c.close_stdout) {
                ::close(STDOUT_FILENO);
            }
            if (c.close_stderr) {
                ::close(STDERR_FILENO);
            }
            guard_standard_descriptors();
            int wrong = 0;
            if (!is_open(STDIN_FILENO) || (c.close_stdin && !is_dev_null(STDIN_FILENO))) {
                wrong |= 1;
            }
            if (is_open(STDOUT_FILENO) == c.close_stdout) {
                wrong |= 2;
            }
            if (!is_open(STDERR_FILENO) || (c.close_stderr && !is_dev_null(STDERR_FILENO))) {
                wrong |= 4;
            }
            return wrong;
        });
        EXPECT_EQ(status, 0) << "closed at start: " << c.closed;
    }
}

// Reads the pipe's read end until every writer has closed it.
std::string read_all(int fd) {
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return received;
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
}

TEST(Print, HoldsAnUnfinishedLineUntilItsLineEndIsPrinted) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
        // Each '|' goes straight to the descriptor and marks what had arrived by then; a mark
        // that cannot be written ends the child with a status the parent sees.
        const auto mark = [] {
            if (::write(STDOUT_FILENO, "|", 1) != 1) {
                std::_Exit(3);
            }
        };
        print("Test ");
        mark();
        print("one\nTest ");
        mark();
        print("two\nthree\n");
        mark();
        print("");
        print("unfinished");  // never completed: never shown
        std::_Exit(0);
    }
    ::close(ends[1]);
    const std::string received = read_all(ends[0]);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(received, "|Test one\n|Test two\nthree\n|");
}

TEST(Print, WaitsForAFullNonBlockingPipeInsteadOfStopping) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Filled to the last byte while non-blocking: the next write would give EAGAIN.
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
    // Whole pages first, then single bytes: a write of up to a page is all or nothing.
    const std::string chunk(4096, 'x');
    std::size_t filled = 0;
    for (const std::size_t size : {chunk.size(), std::size_t{1}}) {
        for (int i = 0; i < 4096; ++i) {  // far beyond a pipe's 64 KiB
            if (::write(ends[1], chunk.data(), size) != static_cast<ssize_t>(size)) {
                break;
            }
            filled += size;
        }
    }
    ASSERT_EQ(::write(ends[1], "x", 1), -1);
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    const std::string lines = "first line\nsecond line\n";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        print(lines);
        std::_Exit(0);  // a fatal stop would have ended it with 101
    }
    ::close(ends[1]);
    // Late, but the reader comes: everything must arrive, after what filled the pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string received = read_all(ends[0]);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(received.size(), filled + lines.size());
    EXPECT_EQ(received.substr(filled), lines);
}

}  // namespace
}  // namespace tps
