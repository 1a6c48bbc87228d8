// What the stand-in does with one counted request: everything about it that follows from the
// endpoint's behaviour, the request and its place among the endpoint's arrivals, apart from the
// waiting and the writing.
#pragma once

#include "answer.hpp"
#include "behaviour.hpp"
#include "endpoints.hpp"

#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stand_in {

using Request = http::request<http::string_body>;

// Where a request stands: its endpoint and, on a ledger endpoint, its number among that
// endpoint's arrivals since start, counted from 1 (0 elsewhere).
struct Arrival {
    Endpoint endpoint = Endpoint::other;
    std::uint64_t number = 0;
};

// What one request gets. The session carries it out as it is, except that a stopping server
// closes the connection after the answer whatever keep_alive says.
struct Decision {
    Action action = Action::answer;
    // Of the answer, the redirect or the endless body's head; 101 for final-101, 200 for
    // raw-body.
    unsigned status = 200;
    std::string body;         // of an answer, unless large_body
    bool large_body = false;  // the endpoint's body:N text, built once at start, instead
    // Location of a redirect, Allow of a 405: after the usual fields of an answer, ahead of
    // Content-Type in an endless body's head.
    Fields fields;
    // What malformed, cut-head, raw-head, raw-body and final-101 write.
    std::string_view bytes;
    std::optional<DelayRange> delay;           // waited before acting
    std::vector<unsigned> interim;             // 1xx heads written before acting
    bool keep_alive = false;                   // as the request and the behaviour allow
    bool close_after = false;                  // closed after the answer, whatever keep_alive says
    std::chrono::milliseconds close_delay{0};  // how long after the answer close_after acts
    bool http10 = false;                       // the answer says HTTP/1.0 whatever was asked
    std::optional<IdleRule> idle;              // what the connection gets if it stays open and idle
    std::optional<std::chrono::milliseconds> slow_body;  // an answer's body spread over this
};

// Touches no socket, counter or clock: the same behaviour, arrival and request always get the
// same decision; picking a time within the delay is left to the session.
Decision decide(const Behaviour& behaviour, const Arrival& arrival, const Request& request);

}  // namespace stand_in
