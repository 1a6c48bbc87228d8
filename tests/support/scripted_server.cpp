/*
 * Answers HTTP requests on a loopback port from a script and records the target and body of each.
 * The acceptor starts one thread per connection, which reads a request, counts it, answers it and
 * then acts on the script if the connection falls idle. Waits for input run in short slices that
 * look at `stopping`, so the destructor can end them by setting the flag and joining the threads.
 */
#include "support/scripted_server.hpp"

#include "support/http_messages.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace tps::test {
namespace {

constexpr int POLL_SLICE_MS = 20;  // how often a waiting thread looks at `stopping`

// Waits until `fd` is readable or `within` is over; false on time-out or when stopping.
bool readable_within(const ScriptedServer& server, int fd, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!server.stopping) {
        pollfd wanted{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // A 50 ms wait is cut into slices of 20, 20 and about 10 ms.
        const int slice = static_cast<int>(std::min<long>(left.count(), POLL_SLICE_MS));
        // A closed or broken connection counts as readable too; the caller's recv then finds out.
        if (::poll(&wanted, 1, slice) > 0) {
            return true;
        }
    }
    return false;
}

// Reads one whole request (head and body); false when the peer left or the server stops.
bool read_request(ScriptedServer& server, int fd, std::string& pending) {
    // A fresh reader for each request, while `pending` outlives the call: bytes that came in
    // behind one request are kept for the next.
    MessageReader reader(MessageReader::Kind::request);
    for (;;) {
        // Parsing comes before receiving, so a request already complete in `pending` is served
        // without waiting on the socket.
        const ReadStatus status = read_from(reader, pending);
        if (status == ReadStatus::done) {
            HttpMessage request = take_message(reader);
            // Target and body are added under one lock, so the same index in both lists belongs to
            // the same request.
            const std::lock_guard lock(server.targets_mutex);
            server.seen_targets.push_back(std::move(request.target));
            server.seen_bodies.push_back(std::move(request.body));
            return true;
        }
        if (status == ReadStatus::failed) {
            return false;
        }
        // The hour stands for no real limit; in a test the wait ends by data, by the peer leaving
        // or by stopping.
        if (!readable_within(server, fd, std::chrono::hours(1))) {
            return false;
        }
        std::array<char, 4096> bytes{};
        const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), 0);
        if (got <= 0) {
            return false;
        }
        pending.append(bytes.data(), static_cast<std::size_t>(got));
    }
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void serve(ScriptedServer& server, int fd) {
    const Script& script = server.script;
    std::string pending;
    while (read_request(server, fd, pending)) {
        // Numbers are shared by all connections of the server, so a second connection carries on
        // where the first left off.
        const std::uint64_t number = server.requests++;
        if (script.answer_delay.count() > 0) {
            std::this_thread::sleep_for(script.answer_delay);
        }
        if (!send_all(fd, script.answer(number))) {
            break;
        }
        ++server.answered;
        // With `stay` the idle wait is skipped altogether. Otherwise leftover bytes in `pending`
        // count as the next request having begun, since polling the socket would not show them.
        if (script.when_idle == WhenIdle::stay || !pending.empty() ||
            readable_within(server, fd, script.idle_after)) {
            continue;  // the next request came in time
        }
        // The idle wait also returns false when the server stops, and then the scripted idle
        // action must not happen.
        if (server.stopping) {
            break;
        }
        // Sends bytes that answer no request and keeps the connection open for the next one.
        if (script.when_idle == WhenIdle::stray) {
            (void)send_all(fd, script.stray);
            continue;
        }
        if (script.when_idle == WhenIdle::reset) {
            // Makes the close after the loop send a reset; without it that close is an orderly
            // one.
            const linger abort_on_close{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        }
        break;
    }
    ::close(fd);
}

}  // namespace

std::string ok_answer(std::uint64_t /*number*/) {
    // Content-Length: 0 lets the client see the end of the answer while the connection stays open.
    return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
}

ScriptedServer::ScriptedServer(Script chosen) : script(std::move(chosen)) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which asks the kernel for a free one; getsockname below reads back
    // which it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast)
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, SOMAXCONN) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("scripted server: ") + std::strerror(errno));
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    port = ntohs(address.sin_port);
    // Started last, because the thread uses the listener at once.
    acceptor = std::thread([this] {
        while (readable_within(*this, listener, std::chrono::hours(1))) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            ++connections;
            const std::lock_guard lock(threads_mutex);
            threads.emplace_back([this, fd] { serve(*this, fd); });
        }
    });
}

ScriptedServer::~ScriptedServer() {
    // The order matters: the flag lets the acceptor finish, and once it has been joined the thread
    // list can be walked without its mutex. The listener is closed last, as the acceptor polls it
    // until then.
    stopping = true;
    acceptor.join();  // no connection thread is added after it
    for (auto& thread : threads) {
        thread.join();
    }
    ::close(listener);
}

std::vector<std::string> ScriptedServer::targets() const {
    // Returns a copy made under the lock, so a test may call this while connections are still
    // being served.
    const std::lock_guard lock(targets_mutex);
    return seen_targets;
}

std::vector<std::string> ScriptedServer::bodies() const {
    const std::lock_guard lock(targets_mutex);
    return seen_bodies;
}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace tps::test
