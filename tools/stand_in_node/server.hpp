// The stand-in's shared state and its listener: one event loop, any number of threads.
#pragma once

#include "options.hpp"
#include "request_log.hpp"
#include "stats.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace stand_in {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// One accepted connection. Everything in it runs on the connection's strand, so that stopping
// the server can close it from another thread by posting to that strand.
struct Connection {
    explicit Connection(tcp::socket socket)
        : stream(std::move(socket)), timer(stream.get_executor()) {}

    boost::beast::tcp_stream stream;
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

// Nanoseconds of the monotonic clock since the server started.
std::int64_t since_start_ns(const Server& server);

// Opens, binds and listens. Returns an English reason on failure.
std::string open_acceptor(tcp::acceptor& acceptor, const std::string& address, std::uint16_t port);

// Accepts until the acceptor is closed; every connection runs on its own strand.
net::awaitable<void> accept_connections(Server& server, net::io_context& io_context,
                                        tcp::acceptor& acceptor);

// Stops accepting, closes every connection and lets their coroutines finish (they log what was
// left unanswered), then calls `done` so the caller can drop its last pending work (the signal
// wait); stops the event loop outright if that takes longer than a few seconds.
void begin_stop(Server& server, net::io_context& io_context, tcp::acceptor& acceptor,
                std::function<void()> done);

}  // namespace stand_in
