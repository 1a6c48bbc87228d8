// A loopback HTTP server that answers every request with bytes given by the test, and then
// does to the idle connection what a node may do: leave it be, close it, reset it, or write
// on it unasked. For the client's tests of connection reuse and of answers no stand-in rule
// writes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tps::test {

// What happens to a connection once an answer has gone out and no request follows in time.
enum class WhenIdle {
    stay,   // kept open
    close,  // closed with a FIN, without having said so in the answer
    reset,  // closed with a reset (RST)
    stray,  // an answer nobody asked for is written on it (then it stays open)
};

struct Script {
    // The bytes of the answer to request `number` (0, 1, ... over all connections), written
    // in one write.
    std::function<std::string(std::uint64_t number)> answer;
    std::chrono::milliseconds answer_delay{0};  // waited before each answer
    WhenIdle when_idle = WhenIdle::stay;
    std::chrono::milliseconds idle_after{0};  // how long a connection must sit idle first
    std::string stray = "HTTP/1.1 299 Stray\r\nContent-Length: 0\r\n\r\n";
};

// The usual answer: 200 with an empty body.
std::string ok_answer(std::uint64_t number);

struct ScriptedServer {
    // Listens on 127.0.0.1 on a free port; each connection is served on a thread of its own.
    explicit ScriptedServer(Script script);
    ~ScriptedServer();  // closes the listener and every connection, joins every thread
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string url(const std::string& path = "/api/v1/faucet") const;

    std::atomic<std::uint64_t> connections{0};  // accepted so far
    std::atomic<std::uint64_t> requests{0};     // complete requests read so far
    std::atomic<std::uint64_t> answered{0};     // answers written in full
    std::vector<std::string> targets() const;   // of every request read so far, in order
    std::vector<std::string> bodies() const;    // likewise

    // Internals, shared with the serving threads.
    Script script;
    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    mutable std::mutex targets_mutex;
    std::vector<std::string> seen_targets;  // guarded by targets_mutex
    std::vector<std::string> seen_bodies;   // guarded by targets_mutex
    std::mutex threads_mutex;
    std::vector<std::thread> threads;  // one per connection
};

}  // namespace tps::test
