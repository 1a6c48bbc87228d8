// What the stand-in node reports: its counters and its request log, parsed.
#pragma once

#include "support/http_client.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tps::test {

struct EndpointCounts {
    std::uint64_t faucet = 0;
    std::uint64_t transactions = 0;
    std::uint64_t mixer = 0;
    std::uint64_t paas = 0;
    std::uint64_t ok = 0;     // /__stand_in/ok
    std::uint64_t other = 0;  // unknown targets (answered 404)
};

// The node's counters. Reading them (GET /__stand_in/stats) changes none of them: neither the
// request nor a connection opened for it is counted.
// Invariant: requests_total == in_flight + sum(answers_by_status) + closed_without_answer +
// hung + malformed.
struct StandInStats {
    EndpointCounts requests;
    std::uint64_t requests_total = 0;
    std::uint64_t connections_accepted = 0;
    std::uint64_t connections_open = 0;
    // The most open at once; a connection that reads the counters may count in it for a moment.
    std::uint64_t connections_open_peak = 0;
    std::uint64_t in_flight = 0;       // read, not yet answered or dropped
    std::uint64_t in_flight_peak = 0;  // the most at once
    std::uint64_t parse_errors = 0;    // input that was not a complete HTTP request
    std::map<unsigned, std::uint64_t> answers_by_status;
    std::uint64_t closed_without_answer = 0;  // "close" behaviour, or stopped while delayed
    std::uint64_t hung = 0;                   // "hang" behaviour, counted when the client left
    std::uint64_t malformed = 0;              // "malformed", "cut-head" and "raw-head"

    std::uint64_t answers(unsigned status) const;  // 0 when never answered
};

// One line of the request log.
struct LoggedRequest {
    std::int64_t arrival_ns = 0;            // request fully read; monotonic, since node start
    std::optional<std::int64_t> answer_ns;  // answered or acted on; none for hung requests
    std::uint64_t connection = 0;  // numbered from 1 in accept order (counter reads take numbers)
    std::string method;
    std::string target;
    std::string version;  // "1.1"
    HeaderList headers;   // as received: names in their case, in their order
    std::string body;
    std::string endpoint;            // faucet, transactions, mixer, paas, ok, other
    std::optional<unsigned> status;  // none when no answer was sent
    std::string outcome;             // answered, closed, hung, malformed

    std::optional<std::string> header(std::string_view name) const;  // first of that name
};

// Both throw std::runtime_error on text that is not what the node writes.
StandInStats parse_stand_in_stats(std::string_view json_text);
std::vector<LoggedRequest> parse_request_log(std::string_view json_lines);

// The requests of `requests` that went to `endpoint` (faucet, transactions, ...), in order.
std::vector<LoggedRequest> on_endpoint(const std::vector<LoggedRequest>& requests,
                                       std::string_view endpoint);

}  // namespace tps::test
