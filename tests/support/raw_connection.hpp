// A loopback TCP connection with bounded waits, for tests that send bytes that are not (or not
// yet) HTTP, or that must leave abruptly.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tps::test {

struct RawConnection {
    // Connects to host:port (IPv4 literal); throws std::runtime_error when that fails.
    explicit RawConnection(std::uint16_t port, const std::string& host = "127.0.0.1");
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Sends all of `bytes`; false when the connection failed (e.g. the peer reset it).
    bool send(std::string_view bytes);

    // What arrives within `timeout`: returns as soon as some bytes came, or empty after the
    // timeout or when the peer has closed (then peer_closed is set).
    std::string receive_some(std::chrono::milliseconds timeout);

    // Everything until the peer closes, or what came until `timeout`.
    std::string receive_until_closed(std::chrono::milliseconds timeout);

    // Orderly close (FIN).
    void close();

    // Abrupt close: the kernel sends a reset instead of a FIN.
    void reset();

    int fd = -1;
    bool peer_closed = false;  // the peer closed or reset the connection
    bool peer_reset = false;   // it was a reset (RST), not an orderly close (FIN)
};

}  // namespace tps::test
