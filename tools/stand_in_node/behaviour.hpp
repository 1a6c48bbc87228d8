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
    extension_flood,   // a head, then chunks of one byte behind 60 KiB extensions, back to back
    redirect,          // 3xx to a fixed location
    redirect_self,     // 3xx to the request's own target
    redirect_endless,  // 3xx to a fixed location whose chunked body never ends
    cut_head,          // a head without its closing blank line, then close
    final_101,         // 101 Switching Protocols, then silence until the client leaves
    raw_head,          // one of the fixed broken heads below, then close
    raw_body,          // a 200 head and one of the odd bodies below in one write, then silence
    interim_flood,     // "100 Continue" heads over and over, never a final answer
};

// Heads a strict HTTP/1.1 client must refuse, written byte for byte.
enum class RawHead {
    http2,               // "HTTP/2 200": not an HTTP/1.x status line
    bad_status,          // "HTTP/1.1 2x0 OK": a status code that is not three digits
    conflicting_length,  // two Content-Length fields that disagree
    bad_length,          // a Content-Length that is not a number
    huge_head,           // a valid head of about 1 MiB
};

// Chunked bodies behind a valid 200 head that a client must judge by the head alone and then
// give up on, written byte for byte together with the head.
enum class RawBody {
    huge_chunk_line,  // a chunk-size line (with an extension) longer than any client buffer
    huge_trailer,     // a last chunk followed by a trailer section larger than any client buffer
    bad_chunk,        // a chunk-size that is not hexadecimal
};

// What an idle keep-alive connection gets when no byte of a next request has come within
// `after_ms` of the last answer.
enum class IdleAction {
    close,  // closed by FIN
    reset,  // closed by RST (SO_LINGER 0)
    stray,  // a complete answer nobody asked for; the connection stays open
};

struct IdleRule {
    IdleAction action = IdleAction::close;
    std::uint32_t after_ms = 0;

    bool operator==(const IdleRule&) const = default;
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
    RawBody raw_body = RawBody::bad_chunk;      // for Action::raw_body
    std::vector<unsigned> interim;              // 1xx heads written before acting
    std::optional<std::uint32_t> slow_body_ms;  // checked answers spread their body over this
    std::optional<std::size_t> body_size;       // success answers carry this many bytes
    bool connection_close = false;              // every answer says Connection: close, then closes
    bool silent_close = false;  // every answer is followed by a close it never announced
    // Every answer is HTTP/1.0 with "Connection: keep-alive, close", and the connection is
    // closed a moment later without reading another request: "close" is what counts.
    bool mixed_tokens = false;
    std::optional<IdleRule> idle;  // what a connection left idle after an answer gets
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

// The name of an odd body in the grammar, and the whole answer's bytes: its head and body.
std::string_view raw_body_name(RawBody body);
std::string_view raw_body_bytes(RawBody body);

// The grammar of --on, for --help.
std::string_view behaviour_grammar();

}  // namespace stand_in
