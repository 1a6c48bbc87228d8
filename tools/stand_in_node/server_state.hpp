// What the listener and every connection share: the options, the counters, the log and the
// open connections.
#pragma once

#include "options.hpp"
#include "request_log.hpp"
#include "stats.hpp"

#include <boost/asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace stand_in {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Every wait and write of the stand-in hands its error back instead of throwing it.
inline constexpr auto USE_TUPLE = net::as_tuple(net::use_awaitable);

// One accepted connection. Everything in it runs on the connection's strand, so that stopping
// the server can close it from another thread by posting to that strand.
struct Connection {
    explicit Connection(tcp::socket socket_)
        : socket(std::move(socket_)), timer(socket.get_executor()) {}

    tcp::socket socket;
    net::steady_timer timer;  // delays and the endless body's ticks
    std::uint64_t id = 0;
    bool control = false;  // its first request asked for the counters: not counted
};

struct Server {
    explicit Server(Options options_) : options(std::move(options_)) {}

    Options options;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    Stats stats;
    RequestLog log;
    // Arrivals per ledger endpoint, for cycles; counted from 1.
    std::array<std::atomic<std::uint64_t>, LEDGER_ENDPOINT_COUNT> arrivals{};
    // The body:N answers, built once per endpoint and shared by every answer.
    std::array<std::shared_ptr<const std::string>, LEDGER_ENDPOINT_COUNT> large_bodies;
    std::atomic<std::uint64_t> next_connection{1};
    std::atomic<bool> stopping{false};

    std::mutex connections_mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
};

// Closes a connection's socket whatever state it is in (one the client reset included).
inline void close_socket(Connection& connection) {
    boost::system::error_code ignored;
    connection.socket.close(ignored);
}

// Nanoseconds of the monotonic clock since the server started.
inline std::int64_t since_start_ns(const Server& server) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                server.start)
        .count();
}

}  // namespace stand_in
