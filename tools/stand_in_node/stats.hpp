// The stand-in's counters, shared by every connection and read by GET /__stand_in/stats.
#pragma once

#include "endpoints.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace stand_in {

// Counts requests to the ledger endpoints, /__stand_in/ok and unknown targets; requests for the
// counters themselves are not counted, and neither is a connection whose first request asks
// for them, so that reading the counters does not change them.
//
// Every counted request is, at any instant, in exactly one of: in flight, answered (counted by
// status in answers_by_status), or left without an answer (closed, hung, malformed):
//   requests_total == in_flight + sum(answers_by_status) + closed + hung + malformed.
struct Stats {
    std::array<std::atomic<std::uint64_t>, ENDPOINT_COUNT> requests{};  // indexed by Endpoint
    std::atomic<std::uint64_t> connections_accepted{0};
    std::atomic<std::uint64_t> connections_open{0};
    std::atomic<std::uint64_t> connections_open_peak{0};  // the most open at once since start
    std::atomic<std::uint64_t> in_flight{0};              // read and not yet answered or dropped
    std::atomic<std::uint64_t> in_flight_peak{0};         // the most at once since start
    // Input that is not a complete HTTP request (garbage, too large a head, cut off midway);
    // such connections are answered 400 or 431 when possible and closed.
    std::atomic<std::uint64_t> parse_errors{0};
    std::array<std::atomic<std::uint64_t>, 1000> answers_by_status{};
    std::atomic<std::uint64_t> closed_without_answer{0};
    std::atomic<std::uint64_t> hung{0};
    std::atomic<std::uint64_t> malformed_answers{0};
};

void count_request(Stats& stats, Endpoint endpoint);  // also enters it in flight
void count_connection_opened(Stats& stats);           // accepted, open, and the peak
void count_answer(Stats& stats, unsigned status);     // also takes it out of flight

enum class NoAnswer { closed, hung, malformed };
void count_no_answer(Stats& stats, NoAnswer kind);  // also takes it out of flight

// {"requests":{"faucet":N,"transactions":N,"mixer":N,"paas":N,"ok":N,"other":N},
//  "requests_total":N,"connections_accepted":N,"connections_open":N,"in_flight":N,
//  "connections_open_peak":N,
//  "in_flight_peak":N,"parse_errors":N,"answers_by_status":{"200":N,...},
//  "without_answer":{"closed":N,"hung":N,"malformed":N}}
// Statuses appear only when counted at least once.
std::string stats_json(const Stats& stats);

}  // namespace stand_in
