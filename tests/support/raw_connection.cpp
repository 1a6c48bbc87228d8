/*
 * Owns one blocking IPv4 socket, connected by the constructor and given up by close, reset, a move
 * or the destructor. An fd of -1 means nothing is owned, which keeps a descriptor from being
 * closed twice. Reads poll first so that they stay within their timeout, and the peer_closed flag
 * set by receive_some is what ends receive_until_closed early.
 */
#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tps::test {

RawConnection::RawConnection(std::uint16_t port, const std::string& host) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // From here a failure must close the socket by hand, as no destructor runs for an object whose
    // constructor throws.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        ::close(fd);
        throw std::runtime_error("not an IPv4 address: " + host);
    }
    // Loopback connects complete or fail at once; no timeout needed.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Taken before close, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("connect to " + host + ":" + std::to_string(port) + ": " + reason);
    }
    // Sends small pieces at once, where the kernel could otherwise hold one back until earlier
    // data is acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawConnection::~RawConnection() {
    if (fd >= 0) {
        ::close(fd);
    }
}

RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      peer_closed(other.peer_closed),
      peer_reset(other.peer_reset) {}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
    // Without this check a self-move would close the socket it is meant to keep.
    if (this != &other) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = std::exchange(other.fd, -1);
        peer_closed = other.peer_closed;
        peer_reset = other.peer_reset;
    }
    return *this;
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, so the loop goes on with the rest.
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string RawConnection::receive_some(std::chrono::milliseconds timeout) {
    if (fd < 0 || peer_closed) {
        return {};
    }
    pollfd waiting{fd, POLLIN, 0};
    // A hang-up or an error also counts as ready, and recv then tells which it was.
    const int ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) {
        return {};
    }
    std::array<char, 65536> buffer{};
    const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
    // Zero is the peer's orderly close. Every receive error also ends the connection here, but
    // only ECONNRESET counts as a reset.
    if (count <= 0) {
        peer_closed = true;
        peer_reset = count < 0 && errno == ECONNRESET;
        return {};
    }
    return {buffer.data(), static_cast<std::size_t>(count)};
}

std::string RawConnection::receive_until_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    while (!peer_closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        // Each call gets only the time that remains: with a 500 ms timeout and first bytes after
        // 200 ms, the next wait is at most 300 ms.
        received += receive_some(left);
    }
    return received;
}

void RawConnection::close() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void RawConnection::reset() {
    if (fd >= 0) {
        // Linger switched on with a time of zero makes close discard unsent data and send a reset.
        const linger abort_on_close{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        ::close(fd);
        fd = -1;
    }
}

}  // namespace tps::test
