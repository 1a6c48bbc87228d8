// The stand-in node as a test fixture: started on a free loopback port, stopped with the test.
#pragma once

#include "support/process.hpp"
#include "support/stand_in_records.hpp"
#include "support/temp_dir.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tps::test {

using namespace std::chrono_literals;

// The stand_in_node built with this tree.
std::string default_stand_in_binary();

struct StandIn {
    // Starts `binary` on 127.0.0.1 with --port 0 and a ready file, log and stats file in a
    // fresh temporary directory, plus `extra_args` (e.g. {"--on", "all=delay:20"}), and waits
    // (up to 10 s) until it listens. Throws std::runtime_error, with the node's standard error,
    // when it exits or does not become ready.
    explicit StandIn(std::vector<std::string> extra_args = {},
                     std::string binary = default_stand_in_binary());
    // Stops it (SIGTERM, then SIGKILL after 5 s) unless stop() already did.
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    std::uint16_t port() const { return port_number; }
    std::string base_url() const;  // "http://127.0.0.1:PORT"

    // GET /__stand_in/stats; throws std::runtime_error when the node does not answer.
    StandInStats stats() const;
    // Polls the counters (every 10 ms) until `done` holds or `timeout` is over; returns the
    // last counters read, so the caller asserts on them either way.
    StandInStats wait_for_stats(const std::function<bool(const StandInStats&)>& done,
                                std::chrono::milliseconds timeout = 10s) const;
    // The request log so far. A request's line is written before its answer, so it is there
    // once the client has the answer; a hung request's line only when its connection ends.
    std::vector<LoggedRequest> requests() const;

    // Graceful stop: SIGTERM, waits up to `grace`, then SIGKILL. Returns the exit code in shell
    // form; later calls return the same code.
    int stop(std::chrono::milliseconds grace = 5s);
    // The counters the node wrote when it stopped gracefully; nothing before stop() or after
    // a forced kill.
    std::optional<StandInStats> final_stats() const;

    std::string stderr_text() const;

    TempDir directory{"tps-stand-in"};
    pid_t pid = -1;
    std::uint16_t port_number = 0;
    std::optional<int> exit_code;  // set by stop()
};

}  // namespace tps::test
