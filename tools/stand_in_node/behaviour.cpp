/*
 * Turns the text of --on options into Behaviour values, one per endpoint, and supplies the bytes
 * of the broken answers they can ask for. apply_on_option picks the endpoint and hands the rest to
 * apply_rules, which splits it at commas and lets apply_item look each word up in ARGUMENT_ITEMS
 * or PLAIN_ACTIONS. Errors come back as text, and an empty optional means success. Both of the
 * outer functions work on a copy and store it only at the end, so a refused option changes
 * nothing.
 */
#include "behaviour.hpp"
#include "parse_number.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace stand_in {
namespace {

// Final statuses only: a 1xx as the last answer would leave the client waiting for ever.
std::optional<unsigned> parse_status(std::string_view text) {
    const auto status = parse_number<unsigned>(text);
    if (!status || *status < 200 || *status > 999) {
        return std::nullopt;
    }
    return status;
}

// Any 3xx, the unusual ones included: a client must cope with 300, 304 or 399 carrying a
// Location as much as with the common five.
bool is_redirect_status(unsigned status) {
    return status >= 300 && status <= 399;
}

// The most interim heads written before one answer.
constexpr std::size_t INTERIM_LIMIT = 16;

// Interim statuses: any 1xx but 101, which ends HTTP on the connection (final-101 sends it).
std::optional<std::vector<unsigned>> parse_interim(std::string_view text) {
    std::vector<unsigned> codes;
    // "100/103" gives the codes 100 and 103. The function returns from inside the loop when the
    // last code has been read, so leaving the loop means that a 17th code follows, and the whole
    // list is refused rather than cut short.
    while (codes.size() < INTERIM_LIMIT) {
        const std::size_t slash = text.find('/');
        // When there is no further slash, `slash` is npos and substr takes all that is left, so
        // the last code needs no case of its own.
        const auto code = parse_number<unsigned>(text.substr(0, slash));
        if (!code || *code < 100 || *code > 199 || *code == 101) {
            return std::nullopt;
        }
        codes.push_back(*code);
        if (slash == std::string_view::npos) {
            return codes;
        }
        text.remove_prefix(slash + 1);
    }
    return std::nullopt;
}

// "CODE:LOCATION" of the redirects. The location is written as given, absolute or not, so
// it only has to stay on one header line.
std::optional<std::pair<unsigned, std::string_view>> parse_redirect(std::string_view text) {
    // Only the first colon divides the text, so a location may contain colons itself. An empty
    // location is refused along with a missing one.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) {
        return std::nullopt;
    }
    const auto status = parse_number<unsigned>(text.substr(0, colon));
    const std::string_view location = text.substr(colon + 1);
    // A line break in the location would end the header line early and let the rest pass as
    // further header fields.
    if (!status || !is_redirect_status(*status) ||
        location.find_first_of("\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{*status, location};
}

// Builds a valid head that is a little over 1 MiB long: 1024 filler lines of 1024 bytes each,
// between the status line and a Content-Length of 0.
std::string huge_head() {
    // Many ordinary lines rather than one long one, so that it is the size of the whole head
    // a client has to limit, not only the length of a line.
    constexpr int LINES = 1024;
    constexpr std::size_t LINE_SIZE = 1024;
    std::string head = "HTTP/1.1 200 OK\r\n";
    head.reserve(LINES * LINE_SIZE + 64);
    for (int i = 0; i < LINES; ++i) {
        // Counting from 10000 keeps the number at five digits, so that each name has the same
        // length.
        std::string line = "X-Filler-" + std::to_string(10000 + i) + ": ";
        // The 2 leaves room for the line end. "X-Filler-10000: " has 16 characters, so 1006
        // letters follow, and with the line end the line is exactly 1024 bytes.
        line.append(LINE_SIZE - line.size() - 2, 'a');
        head += line + "\r\n";
    }
    return head + "Content-Length: 0\r\n\r\n";
}

// The head every odd body follows: a plain success, chunked.
constexpr std::string_view CHUNKED_OK_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

// Larger than any buffer a client sensibly keeps for what follows a head it has judged.
constexpr std::size_t ODD_PART_SIZE = std::size_t{200} * 1024;

// One chunk whose size line carries an extension of ODD_PART_SIZE bytes, then the last chunk.
std::string huge_chunk_line() {
    std::string answer(CHUNKED_OK_HEAD);
    // The 5 is the size of "hello"; what follows the semicolon is a chunk extension, which a
    // client has to read past to reach the data.
    answer += "5;x=";
    answer.append(ODD_PART_SIZE, 'a');
    answer += "\r\nhello\r\n0\r\n\r\n";
    return answer;
}

// One chunk, then the last chunk with a trailer section of 1 KiB lines, ODD_PART_SIZE bytes in
// all: the size of the section, not the length of one line, is what a client has to bound.
std::string huge_trailer() {
    constexpr std::size_t LINE_SIZE = 1024;
    std::string answer(CHUNKED_OK_HEAD);
    // The last chunk's size line is written without the blank line that would end the message, so
    // the lines that follow count as trailer fields. The blank line comes at the return.
    answer += "5\r\nhello\r\n0\r\n";
    // 204800 / 1024 gives 200 lines. Each is filled up as in huge_head: 17 characters of name,
    // 1005 letters and the line end.
    for (std::size_t i = 0; i < ODD_PART_SIZE / LINE_SIZE; ++i) {
        std::string line = "X-Trailer-" + std::to_string(10000 + i) + ": ";
        line.append(LINE_SIZE - line.size() - 2, 'a');
        answer += line + "\r\n";
    }
    return answer + "\r\n";
}

// One row ties a value to its name and is read in both directions, by parse_raw_body and by
// raw_body_name.
struct RawBodyEntry {
    RawBody body;
    std::string_view name;
};

// A new RawBody needs a row here, a larger array size, a case in raw_body_bytes and a line in
// behaviour_grammar.
constexpr std::array<RawBodyEntry, 3> RAW_BODIES = {{
    {RawBody::huge_chunk_line, "huge-chunk-line"},
    {RawBody::huge_trailer, "huge-trailer"},
    {RawBody::bad_chunk, "bad-chunk"},
}};

// The name has to match exactly, case included; an unknown one makes the whole item invalid.
std::optional<RawBody> parse_raw_body(std::string_view name) {
    for (const RawBodyEntry& entry : RAW_BODIES) {
        if (entry.name == name) {
            return entry.body;
        }
    }
    return std::nullopt;
}

struct RawHeadEntry {
    RawHead head;
    std::string_view name;
};

// As with RAW_BODIES, a new value also needs its case in raw_head_bytes and its line in
// behaviour_grammar. Without a row it can be neither asked for nor named.
constexpr std::array<RawHeadEntry, 5> RAW_HEADS = {{
    {RawHead::http2, "http2"},
    {RawHead::bad_status, "bad-status"},
    {RawHead::conflicting_length, "conflicting-length"},
    {RawHead::bad_length, "bad-length"},
    {RawHead::huge_head, "huge-head"},
}};

std::optional<RawHead> parse_raw_head(std::string_view name) {
    for (const RawHeadEntry& entry : RAW_HEADS) {
        if (entry.name == name) {
            return entry.head;
        }
    }
    return std::nullopt;
}

// Actions that are one word and nothing more; `in_cycle` marks those a cycle step may be.
struct PlainAction {
    std::string_view word;
    Action action;
    bool in_cycle;
};

// The order of the rows does not matter, since both lookups compare whole words. apply_item
// accepts every row, parse_cycle_action only those marked true.
constexpr std::array<PlainAction, 8> PLAIN_ACTIONS = {{
    {"hang", Action::hang, true},
    {"close", Action::close, true},
    {"malformed", Action::malformed, true},
    {"endless-body", Action::endless_body, false},
    {"extension-flood", Action::extension_flood, false},
    {"cut-head", Action::cut_head, true},
    {"final-101", Action::final_101, false},
    {"interim-flood", Action::interim_flood, false},
}};

// A word that is an action but not allowed in a cycle is treated like an unknown one, so
// "cycle:200/endless-body" is refused.
std::optional<Action> parse_cycle_action(std::string_view word) {
    for (const PlainAction& entry : PLAIN_ACTIONS) {
        if (entry.in_cycle && entry.word == word) {
            return entry.action;
        }
    }
    return std::nullopt;
}

// "200/close/503" becomes an answer with 200, a close, and an answer with 503. A word that is
// neither a status nor a cycle action refuses the whole list. A list that is returned has at least
// one step, because the first word either adds one or ends the function.
std::optional<std::vector<CycleStep>> parse_cycle(std::string_view text) {
    std::vector<CycleStep> steps;
    while (true) {
        const std::size_t slash = text.find('/');
        const std::string_view word = text.substr(0, slash);
        if (const auto status = parse_status(word)) {
            steps.push_back({Action::answer, *status});
        } else if (const auto action = parse_cycle_action(word)) {
            // The status is 0 because an action step has none of its own.
            steps.push_back({*action, 0});
        } else {
            return std::nullopt;
        }
        if (slash == std::string_view::npos) {
            return steps;
        }
        text.remove_prefix(slash + 1);
    }
}

// "10" gives the range 10 to 10 and "10-50" the range 10 to 50; "50-10" is refused. The result
// therefore always has its minimum at or below its maximum, which a random choice between the two
// relies on.
std::optional<DelayRange> parse_delay(std::string_view text) {
    const std::size_t dash = text.find('-');
    const auto min_ms = parse_number<std::uint32_t>(text.substr(0, dash));
    if (!min_ms) {
        return std::nullopt;
    }
    if (dash == std::string_view::npos) {
        return DelayRange{*min_ms, *min_ms};
    }
    const auto max_ms = parse_number<std::uint32_t>(text.substr(dash + 1));
    if (!max_ms || *max_ms < *min_ms) {
        return std::nullopt;
    }
    return DelayRange{*min_ms, *max_ms};
}

// The body is built once and shared, but keep it to something a test machine holds.
constexpr std::size_t BODY_SIZE_LIMIT = std::size_t{1} << 30;

// The limit itself is allowed: 1073741824 bytes pass, one more is refused.
std::optional<std::size_t> parse_body_size(std::string_view text) {
    const auto size = parse_number<std::size_t>(text);
    return size && *size <= BODY_SIZE_LIMIT ? size : std::nullopt;
}

// Zero is refused here, unlike in apply_idle: there would be no time to spread the pieces over.
std::optional<std::uint32_t> parse_slow_body(std::string_view text) {
    const auto ms = parse_number<std::uint32_t>(text);
    return ms && *ms != 0 ? ms : std::nullopt;
}

std::optional<unsigned> parse_redirect_status(std::string_view text) {
    const auto status = parse_number<unsigned>(text);
    return status && is_redirect_status(*status) ? status : std::nullopt;
}

// Stores what `parse` makes of `argument` in `field`; false, and `field` untouched, when it is
// not valid.
template <typename Parse, typename Field>
bool read_into(std::string_view argument, Parse parse, Field& field) {
    // The value is parsed into a local first, so that a failed parse cannot leave `field` half
    // written.
    auto value = parse(argument);
    if (!value) {
        return false;
    }
    field = std::move(*value);
    return true;
}

// Each reads its argument into the behaviour; false when the argument is not valid. An item
// that is an action also sets the action, after its argument has been read.
using ApplyArgument = bool (*)(std::string_view argument, Behaviour& behaviour);

bool apply_status(std::string_view argument, Behaviour& behaviour) {
    if (!read_into(argument, parse_status, behaviour.status)) {
        return false;
    }
    // A status named after a cycle replaces it: "cycle:200/503,status:404" leaves only 404. The
    // steps are dropped only once the new status is known to be valid.
    behaviour.cycle.clear();
    return true;
}

bool apply_cycle(std::string_view argument, Behaviour& behaviour) {
    // A later cycle replaces the earlier steps and does not add to them. The plain status is left
    // as it was.
    return read_into(argument, parse_cycle, behaviour.cycle);
}

bool apply_delay(std::string_view argument, Behaviour& behaviour) {
    return read_into(argument, parse_delay, behaviour.delay);
}

bool apply_body(std::string_view argument, Behaviour& behaviour) {
    return read_into(argument, parse_body_size, behaviour.body_size);
}

bool apply_interim(std::string_view argument, Behaviour& behaviour) {
    return read_into(argument, parse_interim, behaviour.interim);
}

bool apply_slow_body(std::string_view argument, Behaviour& behaviour) {
    return read_into(argument, parse_slow_body, behaviour.slow_body_ms);
}

bool apply_redirect(std::string_view argument, Behaviour& behaviour) {
    const auto redirect = parse_redirect(argument);
    // Both fields are written only after the whole argument has been accepted, so a bad location
    // does not leave a new status behind.
    if (!redirect) {
        return false;
    }
    behaviour.redirect_status = redirect->first;
    // The parsed location is a view into the option's text, so it is copied into a string that the
    // behaviour owns.
    behaviour.redirect_location = std::string(redirect->second);
    return true;
}

// A 304 has no body, so there is no endless one to send.
bool apply_redirect_endless(std::string_view argument, Behaviour& behaviour) {
    // apply_redirect has to run first, because it sets the status tested here. With 304 the fields
    // are already written when false is returned; that does no harm, as apply_rules then drops its
    // copy.
    return apply_redirect(argument, behaviour) && behaviour.redirect_status != 304;
}

// Takes a status alone, and leaves redirect_location as it was, since the target is the request's
// own.
bool apply_redirect_self(std::string_view argument, Behaviour& behaviour) {
    return read_into(argument, parse_redirect_status, behaviour.redirect_status);
}

bool apply_raw_head(std::string_view argument, Behaviour& behaviour) {
    return read_into(argument, parse_raw_head, behaviour.raw_head);
}

bool apply_raw_body(std::string_view argument, Behaviour& behaviour) {
    return read_into(argument, parse_raw_body, behaviour.raw_body);
}

// A connection has one idle rule at a time: the last one named replaces the others. Zero is
// allowed: the rule then acts right after the answer, unless a next request is already there.
template <IdleAction ACTION>
bool apply_idle(std::string_view argument, Behaviour& behaviour) {
    // The action is a template parameter so that each idle word gets a plain function of the
    // ApplyArgument type, which the table can hold.
    const auto ms = parse_number<std::uint32_t>(argument);
    if (!ms) {
        return false;
    }
    behaviour.idle = IdleRule{ACTION, *ms};
    return true;
}

// The words of RULES that take an argument ("WORD:ARGUMENT"). A word without its argument, or
// with one it does not take, is not a valid item.
struct ArgumentItem {
    // The part before the first colon is compared as a whole, so "redirect" does not match
    // "redirect-self".
    std::string_view word;
    ApplyArgument apply;
    // Empty for items that only tune the answer; those do not count towards the limit of one
    // action.
    std::optional<Action> action;
};

constexpr std::array<ArgumentItem, 14> ARGUMENT_ITEMS = {{
    {"status", apply_status, std::nullopt},
    {"cycle", apply_cycle, std::nullopt},
    {"delay", apply_delay, std::nullopt},
    {"body", apply_body, std::nullopt},
    {"interim", apply_interim, std::nullopt},
    {"slow-body", apply_slow_body, std::nullopt},
    {"redirect", apply_redirect, Action::redirect},
    {"redirect-endless", apply_redirect_endless, Action::redirect_endless},
    {"redirect-self", apply_redirect_self, Action::redirect_self},
    {"raw-head", apply_raw_head, Action::raw_head},
    {"raw-body", apply_raw_body, Action::raw_body},
    {"idle-close", apply_idle<IdleAction::close>, std::nullopt},
    {"idle-reset", apply_idle<IdleAction::reset>, std::nullopt},
    {"idle-stray", apply_idle<IdleAction::stray>, std::nullopt},
}};

// Reads one RULES item into `behaviour`. Any number of items may tune the answer, but at most
// one chooses what happens instead of it: two actions contradict each other.
std::optional<std::string> apply_item(std::string_view item, Behaviour& behaviour,
                                      bool& action_seen) {
    // Splits at the first colon only: "redirect:302:/x" gives the word "redirect" and the argument
    // "302:/x". Without a colon the whole item is the word.
    const std::size_t colon = item.find(':');
    const std::string_view word = item.substr(0, colon);
    const auto bad = [&] { return "invalid item \"" + std::string(item) + "\""; };

    std::optional<Action> action;
    // An item with a colon is looked up in ARGUMENT_ITEMS alone, so "hang:5" is invalid. One
    // without a colon never reaches that table, so a bare "status" is invalid too.
    if (colon != std::string_view::npos) {
        const auto entry = std::find_if(ARGUMENT_ITEMS.begin(), ARGUMENT_ITEMS.end(),
                                        [&](const ArgumentItem& e) { return e.word == word; });
        if (entry == ARGUMENT_ITEMS.end() || !entry->apply(item.substr(colon + 1), behaviour)) {
            return bad();
        }
        action = entry->action;
    } else if (word == "connection-close") {
        behaviour.connection_close = true;
    } else if (word == "silent-close") {
        behaviour.silent_close = true;
    } else if (word == "mixed-tokens") {
        behaviour.mixed_tokens = true;
    } else if (word == "default") {
        // Drops what earlier items and earlier options set, so it belongs first in the list.
        // `action_seen` is not reset: "hang,default,close" still counts as two actions.
        behaviour = Behaviour{};
    } else {
        const auto entry = std::find_if(PLAIN_ACTIONS.begin(), PLAIN_ACTIONS.end(),
                                        [&](const PlainAction& e) { return e.word == word; });
        if (entry == PLAIN_ACTIONS.end()) {
            return bad();
        }
        action = entry->action;
    }
    if (!action) {
        return std::nullopt;
    }
    // Only actions within the same RULES clash. An action left by an earlier option is simply
    // overwritten below.
    if (action_seen) {
        return std::string(
            "more than one action (hang, close, malformed, endless-body, cut-head, "
            "final-101, interim-flood, raw-head, raw-body, redirect, redirect-self, "
            "redirect-endless) in one RULES");
    }
    action_seen = true;
    behaviour.action = *action;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> apply_rules(std::string_view rules, Behaviour& behaviour) {
    // Catches "ENDPOINT=" with nothing after it, which would otherwise be reported as an invalid
    // item with an empty name.
    if (rules.empty()) {
        return std::string("empty behaviour rules");
    }
    // Starts from the present behaviour, so settings made by an earlier option stay unless an item
    // names them again. Working on a copy keeps `behaviour` unchanged when a later item is
    // refused.
    Behaviour result = behaviour;
    bool action_seen = false;
    while (true) {
        // Every comma divides, so no argument can contain one. Two commas in a row, or one at the
        // end, make an empty item, which apply_item refuses.
        const std::size_t comma = rules.find(',');
        if (auto error = apply_item(rules.substr(0, comma), result, action_seen)) {
            return error;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rules.remove_prefix(comma + 1);
    }
    behaviour = std::move(result);
    return std::nullopt;
}

std::optional<std::string> apply_on_option(std::string_view text, Behaviours& behaviours) {
    // Only the first equals sign divides, so a redirect location may contain more of them.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return "expected ENDPOINT=RULES, got \"" + std::string(text) + "\"";
    }
    const std::string_view name = text.substr(0, equals);
    const std::string_view rules = text.substr(equals + 1);
    // The whole set is copied so that a failure leaves every endpoint as it was.
    Behaviours result = behaviours;
    if (name == "all") {
        // The rules are applied to each endpoint's own state, so settings that differ between
        // endpoints and are not named in the rules go on differing.
        for (Behaviour& behaviour : result) {
            if (auto error = apply_rules(rules, behaviour)) {
                return error;
            }
        }
    } else if (const auto endpoint = ledger_endpoint_named(name)) {
        // The endpoint's numeric value is its index in Behaviours, so the two must keep the same
        // order. at() throws if the value is out of range.
        if (auto error = apply_rules(rules, result.at(static_cast<std::size_t>(*endpoint)))) {
            return error;
        }
    } else {
        return "unknown endpoint \"" + std::string(name) +
               "\" (faucet, transactions, mixer, paas or all)";
    }
    behaviours = std::move(result);
    return std::nullopt;
}

// The reverse of parse_raw_head. A value without a row gives an empty view.
std::string_view raw_head_name(RawHead head) {
    for (const RawHeadEntry& entry : RAW_HEADS) {
        if (entry.head == head) {
            return entry.name;
        }
    }
    return {};
}

// The view returned points to a string literal or to a function-local static, so it stays valid
// after the call and the caller has nothing to free.
std::string_view raw_head_bytes(RawHead head) {
    switch (head) {
        case RawHead::http2:
            return "HTTP/2 200\r\nContent-Length: 0\r\n\r\n";
        case RawHead::bad_status:
            return "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n";
        case RawHead::conflicting_length:
            // Three bytes follow, so the second length fits the body and the first is one byte
            // short of it.
            return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc";
        case RawHead::bad_length:
            return "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nab";
        case RawHead::huge_head: {
            // Built on the first request for it and kept, so the text of about 1 MiB is not made
            // again for each answer. The language makes this first construction safe across
            // threads.
            static const std::string HUGE_HEAD = huge_head();
            return HUGE_HEAD;
        }
    }
    // Reached only by a value outside the enumeration. The switch has no default, so that a
    // compiler can warn when a new value lacks its case.
    return {};
}

std::string_view raw_body_name(RawBody body) {
    for (const RawBodyEntry& entry : RAW_BODIES) {
        if (entry.body == body) {
            return entry.name;
        }
    }
    return {};
}

// Gives head and body together, ready for a single write. The texts are built on first use and
// then kept, as in raw_head_bytes.
std::string_view raw_body_bytes(RawBody body) {
    switch (body) {
        case RawBody::huge_chunk_line: {
            static const std::string HUGE_CHUNK_LINE = huge_chunk_line();
            return HUGE_CHUNK_LINE;
        }
        case RawBody::huge_trailer: {
            static const std::string HUGE_TRAILER = huge_trailer();
            return HUGE_TRAILER;
        }
        case RawBody::bad_chunk: {
            // "zz" stands where a hexadecimal chunk size is expected. The joined text must be
            // static, because a view of a temporary string would dangle after the return.
            static const std::string BAD_CHUNK =
                std::string(CHUNKED_OK_HEAD) + "zz\r\nnot a chunk\r\n";
            return BAD_CHUNK;
        }
    }
    return {};
}

// Repeats by hand the words and limits of the tables and parse functions above, so a change there
// needs one here as well. In the raw string "\r\n" stays as visible characters instead of becoming
// a line end.
std::string_view behaviour_grammar() {
    return R"(Behaviours (--on ENDPOINT=RULES, repeatable; later options override what they name):
  ENDPOINT  faucet | transactions | mixer | paas | all
  RULES     comma-separated items, at most one action among them:
    status:CODE            answer CODE (200-999) to a valid request instead of 200
    cycle:S1/S2/...        the n-th request on the endpoint (counted from 1 since start) gets
                           step ((n-1) mod count); a step is a status CODE or one of the
                           actions close, hang, malformed, cut-head; replaces status:
    delay:MS               wait MS milliseconds (on a timer) before acting
    delay:MIN-MAX          wait a uniformly random time in [MIN, MAX] milliseconds
    body:N                 success answers carry a body of exactly N bytes
    slow-body:MS           answers without an action send their head (with Content-Length)
                           at once, then their body in up to 10 pieces spread evenly over MS
                           milliseconds, the last one MS ms after the head; keep-alive as usual
    interim:C1/C2/...      before acting, write the head "HTTP/1.1 C REASON\r\n\r\n" for
                           each 1xx code C in turn (100-199 but 101; REASON the standard one,
                           else "Unknown"); never to HTTP/1.0 requests, nor before close
    connection-close       every answer carries "Connection: close"; the connection is closed
    silent-close           every answer is followed by a close (FIN) that its head does not
                           announce: no "Connection: close", keep-alive as far as it says
    mixed-tokens           every answer is HTTP/1.0 with "Connection: keep-alive, close"; the
                           connection is closed 50 ms later, no further request read on it
    idle-close:MS          a connection left open after an answer on this endpoint is closed
                           by FIN when no byte of a next request has come within MS ms of
                           the answer; a request already waiting is read as usual
    idle-reset:MS          the same, but closed by RST (SO_LINGER 0)
    idle-stray:MS          the same, but instead of a close it gets the complete answer
                           "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" that nobody asked
                           for, once; the connection stays open and answers on as usual
                           (one idle rule at a time: the last of idle-close, idle-reset and
                           idle-stray named wins)
    default                reset the endpoint to the default behaviour first
  actions:
    hang                   never answer; hold the connection until the client leaves
    close                  close the connection right after reading the request, no answer
    malformed              write "HELLO\r\n\r\n" instead of an answer, then close
    cut-head               write "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" (no blank line
                           ends the head), then close
    final-101              write the head "HTTP/1.1 101 Switching Protocols" with
                           "Upgrade: x" and "Connection: upgrade", then nothing more; hold
                           the connection until the client leaves
    raw-head:NAME          write one of these heads, then close:
                             http2               "HTTP/2 200\r\nContent-Length: 0\r\n\r\n"
                             bad-status          "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"
                             conflicting-length  200 with "Content-Length: 2" and
                                                 "Content-Length: 3", then "abc"
                             bad-length          200 with "Content-Length: 2x", then "ab"
                             huge-head           200 with 1024 header lines of 1 KiB each
                                                 (X-Filler-NNNNN), then "Content-Length: 0"
    raw-body:NAME          write, in one write, the head "HTTP/1.1 200 OK" with
                           "Content-Type: application/json" and "Transfer-Encoding: chunked",
                           and one of these bodies; then nothing more, holding the connection
                           until the client leaves:
                             huge-chunk-line     "5;x=" and 200 KiB of "a" as the chunk-size
                                                 line, then "hello", then the last chunk
                             huge-trailer        chunk "hello", then the last chunk with a
                                                 200 KiB trailer section (200 lines of 1 KiB,
                                                 X-Trailer-NNNNN), then the blank line
                             bad-chunk           "zz\r\nnot a chunk\r\n" (not a chunk size)
    interim-flood          write "HTTP/1.1 100 Continue\r\n\r\n" 64 times every 10 ms, and
                           never a final answer, until the client leaves
    endless-body           send the head, then a chunk every 100 ms until the client leaves
    extension-flood        send the head, then chunks of one byte, each behind a 60 KiB chunk
                           extension, as fast as the client takes them, until it leaves (at
                           most 10 s)
    redirect:CODE:LOCATION answer CODE (300-399) with "Location: LOCATION", written as given
                           (a path or an absolute URL of any scheme; no commas)
    redirect-self:CODE     redirect (300-399) to the request's own target (a loop)
    redirect-endless:CODE:LOCATION
                           the redirect's head (CODE 300-399 but 304), then a chunked body
                           with a chunk every 100 ms until the client leaves
  Without an action, the body is checked: 400 with a JSON error when it is malformed, 405 for a
  method other than POST, else the chosen status. /__stand_in/ok answers 200 to any request
  (a neutral redirect target); /__stand_in/stats (GET) serves the counters as JSON.
  cut-head, raw-head and malformed count (and log) as malformed answers; final-101 as an
  answer with status 101; raw-body as an answer with status 200; interim-flood as hung.
)";
}

}  // namespace stand_in
