// tps_full_pipe DELAY_MS COMMAND [ARG]...
//
// Runs COMMAND with standard output a non-blocking pipe that is already full when it starts,
// as a parent that made its pipe non-blocking and reads it late would leave it. After
// DELAY_MS milliseconds the pipe is read to its end; what COMMAND wrote (without the filling)
// goes to this program's standard output. Exits with COMMAND's status, 128 + N when signal N
// ended it, 125 when it could not be set up.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

int fail(const char* what) {
    std::perror(what);
    return 125;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: tps_full_pipe DELAY_MS COMMAND [ARG]...\n", stderr);
        return 125;
    }
    const int delay_ms = std::atoi(argv[1]);
    int ends[2];
    if (::pipe(ends) != 0) {
        return fail("pipe");
    }
    if (::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK) != 0) {
        return fail("fcntl");
    }
    // Whole pages first, then single bytes: a write of up to a page is all or nothing.
    const std::string page(4096, '#');
    std::size_t filled = 0;
    for (const std::size_t size : {page.size(), std::size_t{1}}) {
        for (int i = 0; i < 4096; ++i) {  // far beyond a pipe's 64 KiB
            if (::write(ends[1], page.data(), size) != static_cast<ssize_t>(size)) {
                break;
            }
            filled += size;
        }
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        return fail("fork");
    }
    if (pid == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
        ::execvp(argv[2], argv + 2);
        std::perror("exec");
        std::_Exit(125);
    }
    ::close(ends[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));

    std::vector<char> buffer(65536);
    std::size_t skipped = 0;
    for (;;) {
        const ssize_t got = ::read(ends[0], buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        std::size_t start = 0;
        if (skipped < filled) {
            start = std::min(filled - skipped, static_cast<std::size_t>(got));
            skipped += start;
        }
        std::fwrite(buffer.data() + start, 1, static_cast<std::size_t>(got) - start, stdout);
    }
    std::fflush(stdout);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
