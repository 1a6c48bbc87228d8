// How the stand-in answers one ledger endpoint, and the text form chosen on the command line.
#pragma once

#include "endpoints.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stand_in {

// What happens to a request once it has been read (and any delay has passed).
enum class Action {
    answer,            // validate and answer with a status
    hang,              // never answer; hold the connection until the client leaves
    close,             // close the connection without answering
    malformed,         // write bytes that are not HTTP, then close
    endless_body,      // a head, then a chunked body that never ends
    redirect,          // 3xx to a fixed location
    redirect_self,     // 3xx to the request's own target
    redirect_endless,  // 3xx to a fixed location whose chunked body never ends
    cut_head,          // a head without its closing blank line, then close
    final_101,         // 101 Switching Protocols, then silence until the client leaves
    raw_head,          // one of the fixed broken heads below, then close
};

// Heads a strict HTTP/1.1 client must refuse, written byte for byte.
enum class RawHead {
    http2,               // "HTTP/2 200": not an HTTP/1.x status line
    bad_status,          // "HTTP/1.1 2x0 OK": a status code that is not three digits
    conflicting_length,  // two Content-Length fields that disagree
    bad_length,          // a Content-Length that is not a number
    huge_head,           // a valid head of about 1 MiB
};

// One step of a cycle: a status for a valid request, or an action replacing the answer.
struct CycleStep {
    Action action = Action::answer;
    unsigned status = 200;  // meaningful when action == answer
};

struct DelayRange {
    std::uint32_t min_ms = 0;
    std::uint32_t max_ms = 0;  // == min_ms for a fixed delay
};

struct Behaviour {
    unsigned status = 200;            // status of an answer to a valid request
    std::vector<CycleStep> cycle;     // when not empty, the n-th request gets step (n-1) % size
    std::optional<DelayRange> delay;  // waited on a timer before acting
    Action action = Action::answer;
    unsigned redirect_status = 302;
    std::string redirect_location;              // for Action::redirect and redirect_endless
    RawHead raw_head = RawHead::http2;          // for Action::raw_head
    std::vector<unsigned> interim;              // 1xx heads written before acting
    std::optional<std::uint32_t> slow_body_ms;  // checked answers spread their body over this
    std::optional<std::size_t> body_size;       // success answers carry this many bytes
    bool connection_close = false;              // every answer says Connection: close, then closes
};

using Behaviours = std::array<Behaviour, LEDGER_ENDPOINT_COUNT>;

// Applies one --on value, "ENDPOINT=RULES" (ENDPOINT is faucet, transactions, mixer, paas or
// all), on top of `behaviours`: each item of RULES replaces what it names and leaves the rest.
// Returns an English reason when the text is not valid; `behaviours` is then unchanged.
std::optional<std::string> apply_on_option(std::string_view text, Behaviours& behaviours);

// The same for one RULES on one behaviour.
std::optional<std::string> apply_rules(std::string_view rules, Behaviour& behaviour);

// The name of a raw head in the grammar, and the head's bytes.
std::string_view raw_head_name(RawHead head);
std::string_view raw_head_bytes(RawHead head);

// The grammar of --on, for --help.
std::string_view behaviour_grammar();

}  // namespace stand_in
