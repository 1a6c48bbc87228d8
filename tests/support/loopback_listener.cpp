#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace tps::test {
namespace {

std::runtime_error cannot_listen(std::string_view server, int error) {
    return std::runtime_error(std::string(server) +
                              " cannot listen on 127.0.0.1: " + std::strerror(error));
}

// Joins the serving threads that are done, so that a long-lived server holds no more threads
// than it has connections.
void join_finished(LoopbackListener& listener) {
    // Finished entries move to a local list under the lock and are joined after it is released, so
    // other threads are not held up. The caller must not hold the mutex.
    std::list<ServingThread> finished;
    {
        const std::lock_guard lock(listener.mutex);
        for (auto entry = listener.threads.begin(); entry != listener.threads.end();) {
            // Taken before the splice, after which `entry` belongs to the other list and stepping
            // on from it would walk that one.
            const auto next = std::next(entry);
            if (entry->done) {
                finished.splice(finished.end(), listener.threads, entry);
            }
            entry = next;
        }
    }
    for (ServingThread& entry : finished) {
        entry.thread.join();
    }
}

void accept_until_stopped(LoopbackListener& listener) {
    // New threads inherit the signal mask, so the serving threads started below have SIGPIPE
    // blocked too.
    block_broken_pipe_signal();
    while (true) {
        std::array<pollfd, 2> waits{{{listener.socket, POLLIN, 0}, {listener.wake, POLLIN, 0}}};
        if (::poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if (waits[1].revents != 0) {
            return;
        }
        // Also reached when a signal interrupts the poll: both revents are then still the zeros
        // they were set to.
        if (waits[0].revents == 0) {
            continue;
        }
        const int socket = ::accept4(listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;  // the client left before its connection was taken
        }
        join_finished(listener);
        const std::lock_guard lock(listener.mutex);
        // Stopping may have begun after the poll returned. Its round of shutdowns would have
        // missed this socket, so it is closed instead of served.
        if (listener.stopping) {
            ::close(socket);
            return;
        }
        listener.open_sockets.push_back(socket);
        ServingThread& entry = listener.threads.emplace_back();
        // The lock is still held while `entry.thread` is assigned, and the new thread needs it to
        // set `done`, so a finished entry always has its thread in place. The list keeps `entry`
        // at a fixed address. Numbers start at 1.
        entry.thread = std::thread([&listener, &entry, socket, number = ++listener.accepted] {
            listener.serve(socket, number);
            close_tracked(listener, socket);
            const std::lock_guard done_lock(listener.mutex);
            entry.done = true;
        });
    }
}

}  // namespace

int listen_on_loopback(std::string_view server, std::uint16_t& port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        throw cannot_listen(server, errno);
    }
    // The port stays 0, which lets the system pick a free one; `getsockname` then reads back
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast)
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, SOMAXCONN) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, because `close` may change errno.
        const int error = errno;
        ::close(socket);
        throw cannot_listen(server, error);
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    port = ntohs(address.sin_port);
    return socket;
}

void start_listening(LoopbackListener& listener, std::string_view server, ConnectionHandler serve) {
    listener.socket = listen_on_loopback(server, listener.port);
    listener.wake = ::eventfd(0, EFD_CLOEXEC);
    if (listener.wake < 0) {
        const int error = errno;
        ::close(listener.socket);
        listener.socket = -1;
        throw cannot_listen(server, error);
    }
    // The handler must be in place before the acceptor starts, as a connection can arrive at once.
    listener.serve = std::move(serve);
    listener.acceptor = std::thread([&listener] { accept_until_stopped(listener); });
}

bool track_socket(LoopbackListener& listener, int socket) {
    const std::lock_guard lock(listener.mutex);
    if (listener.stopping) {
        // The socket is then neither tracked nor closed here; it stays with the caller.
        return false;
    }
    listener.open_sockets.push_back(socket);
    return true;
}

void close_tracked(LoopbackListener& listener, int socket) {
    {
        const std::lock_guard lock(listener.mutex);
        // Removed before closing: once closed, the number can be reused, and a concurrent stop
        // could shut down an unrelated socket.
        std::erase(listener.open_sockets, socket);
    }
    ::close(socket);
}

bool is_stopping(LoopbackListener& listener) {
    const std::lock_guard lock(listener.mutex);
    return listener.stopping;
}

std::uint64_t accepted_count(LoopbackListener& listener) {
    const std::lock_guard lock(listener.mutex);
    return listener.accepted;
}

void stop_listening(LoopbackListener& listener) {
    {
        const std::lock_guard lock(listener.mutex);
        listener.stopping = true;
        for (const int socket : listener.open_sockets) {
            ::shutdown(socket, SHUT_RDWR);
        }
    }
    // An eventfd refuses a write only when its count would overflow, which one write never
    // brings it near.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(listener.wake, &one, sizeof one);
    // To be called once per start, since a second join of the same thread throws.
    listener.acceptor.join();
    // No serving thread starts now; each one still running ends with its socket shut down.
    for (ServingThread& entry : listener.threads) {
        // Joined without the mutex, which the serving threads still need to untrack their sockets
        // and set `done`.
        entry.thread.join();
    }
    listener.threads.clear();
    ::close(listener.socket);
    ::close(listener.wake);
}

void block_broken_pipe_signal() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process. It applies to the calling thread and the threads it starts later.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace tps::test
