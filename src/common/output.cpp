#include "common/output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <array>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/progress_line.hpp"

namespace tps {
namespace {

std::mutex output_mutex;
std::string pending;  // the start of a line whose line end has not been written yet

// Waits until `fd` takes more bytes. False when waiting itself fails; a reader that has gone
// shows up in the next write as EPIPE.
bool wait_until_writable(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A non-blocking descriptor (a pipe shared with a parent that made it so) is full
            // for the moment: the reader is slow, not gone. Wait as a blocking write would.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(fd)) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

void print(std::string_view text) {
    const std::lock_guard lock(output_mutex);
    const auto last_line_end = text.rfind('\n');
    if (last_line_end == std::string_view::npos) {
        pending.append(text);
        return;
    }
    pending.append(text.substr(0, last_line_end + 1));
    // A progress line on the same terminal is taken away first, and kept away while writing.
    bool written = false;
    int error = 0;
    progress_erased_while([&] {
        written = write_all(STDOUT_FILENO, pending);
        error = errno;
    });
    if (!written) {
        fatal_stop(std::string("failed printing to stdout: ") + std::strerror(error) +
                   " (os error " + std::to_string(error) + ")");
    }
    pending.assign(text.substr(last_line_end + 1));
}

void fatal_stop(std::string_view message, std::string_view detail) {
    progress_erase();
    // Laid out on the stack: the stop may come from memory running out.
    std::array<char, 4096> report{};
    std::size_t length = 0;
    for (const std::string_view part : {std::string_view("Fatal: "), message, detail}) {
        const std::size_t taken = std::min(part.size(), report.size() - 1 - length);
        if (taken == 0) {
            continue;  // an empty part may have no data at all, which memcpy must not see
        }
        std::memcpy(report.data() + length, part.data(), taken);
        length += taken;
    }
    report[length++] = '\n';
    (void)write_all(STDERR_FILENO, std::string_view(report.data(), length));
    std::_Exit(101);
}

void ignore_broken_pipe_signal() {
    std::signal(SIGPIPE, SIG_IGN);
}

void guard_standard_descriptors() {
    for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) {
            continue;  // nothing to put there; the descriptor stays closed
        }
        // open() takes the lowest free descriptor, which is 1 when standard output is closed
        // too; that one must stay closed for require_open_standard_output to see it.
        if (null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void require_open_standard_output() {
    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        const int error = errno;
        fatal_stop(std::string("failed printing to stdout: ") + std::strerror(error) +
                   " (os error " + std::to_string(error) + ")");
    }
}

}  // namespace tps
