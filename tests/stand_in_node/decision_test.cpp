// What a request gets, decided without a server: one row per way a behaviour, an endpoint and
// a request combine.
#include "decision.hpp"
#include "support/sample_bodies.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stand_in {
namespace {

using namespace std::chrono_literals;
namespace samples = tps::test::samples;

// One row: the input first, then the decision expected for it. The defaults describe a valid POST
// to the faucet under the default behaviour and its plain 200, so a row names only what differs.
// Designated initializers must follow the order of declaration, so moving a member breaks the rows
// that name it.
struct Case {
    std::string_view name{};
    // The behaviour, as RULES; empty for the default one.
    std::string rules{};
    // The request, and where it stands.
    Endpoint endpoint = Endpoint::faucet;
    // The arrival number is both the id in a successful answer and what picks the step of a cycle.
    // It counts from 1; the rows for the neutral and the unknown endpoint use 0.
    std::uint64_t arrival = 1;
    http::verb method = http::verb::post;
    std::string_view target = samples::FAUCET_PATH;
    std::string_view body = samples::FAUCET_BODY;
    // Beast's notation: 11 is HTTP/1.1 and 10 is HTTP/1.0.
    unsigned version = 11;
    bool asks_keep_alive = true;
    // What it gets.
    Action action = Action::answer;
    unsigned status = 200;
    // Stays empty when the action writes no answer, and also for a body:N answer, which is marked
    // by large_body instead.
    std::string_view answer_body{};
    Fields fields{};
    // What raw-writing actions send exactly as it stands; empty for answers and redirects.
    std::string_view bytes{};
    std::vector<unsigned> interim{};
    // True is also what actions such as hang and close leave here, although they send no head that
    // could say so.
    bool keep_alive = true;
    bool large_body = false;
    std::optional<std::chrono::milliseconds> slow_body{};
    // The connection is closed after the answer without the head announcing it, so this can be
    // true together with keep_alive.
    bool close_after = false;
    std::optional<IdleRule> idle{};
};

// The version is set in the constructor because keep_alive depends on it: HTTP/1.1 needs a header
// only to refuse keep-alive, HTTP/1.0 only to ask for it.
Request request_of(const Case& row) {
    Request request(row.method, row.target, row.version);
    request.body() = std::string(row.body);
    request.keep_alive(row.asks_keep_alive);
    // Derives Content-Length from the body, so it has to come after the body is set.
    request.prepare_payload();
    return request;
}

Behaviour behaviour_of(const Case& row) {
    Behaviour behaviour;
    // An empty string is itself a refused rule, so a row without rules skips the parser and keeps
    // the default behaviour.
    if (!row.rules.empty()) {
        const auto error = apply_rules(row.rules, behaviour);
        EXPECT_FALSE(error) << error.value_or("");
    }
    return behaviour;
}

// Compares the whole decision except the delay, which has a test of its own at the end. The checks
// are non-fatal, so a wrong row shows all its differences at once, including fields that should
// have stayed empty.
void expect_decision(const Case& row) {
    // Puts the row's name on each failure below; otherwise all rows would report the same lines.
    SCOPED_TRACE(row.name);
    const Decision decision =
        decide(behaviour_of(row), Arrival{row.endpoint, row.arrival}, request_of(row));
    EXPECT_EQ(decision.action, row.action);
    EXPECT_EQ(decision.status, row.status);
    EXPECT_EQ(decision.body, row.answer_body);
    EXPECT_EQ(decision.fields, row.fields);
    EXPECT_EQ(decision.bytes, row.bytes);
    EXPECT_EQ(decision.interim, row.interim);
    EXPECT_EQ(decision.keep_alive, row.keep_alive);
    EXPECT_EQ(decision.large_body, row.large_body);
    EXPECT_EQ(decision.slow_body, row.slow_body);
    EXPECT_EQ(decision.close_after, row.close_after);
    EXPECT_EQ(decision.idle, row.idle);
}

constexpr std::string_view METHOD_NOT_ALLOWED =
    R"({"status":"error","error":"method not allowed"})";

// A fault in the request outranks the behaviour: under status:503 the body {} gets 400 and only a
// valid body gets 503. The chosen status changes the status alone, so that 503 still carries the
// ok body with its id.
TEST(StandInDecision, AnswersFollowTheRequestBeforeTheChosenStatus) {
    // body:100 sets large_body only for a success; the 400 keeps its own text. In the last row the
    // endless body takes the 405 and its text but no Allow field, and slow-body has no effect on
    // it.
    const std::vector<Case> cases = {
        {.name = "a valid body gets the arrival's id",
         .arrival = 7,
         .answer_body = R"({"status":"ok","id":7})"},
        {.name = "the chosen status for a valid body",
         .rules = "status:503",
         .status = 503,
         .answer_body = R"({"status":"ok","id":1})"},
        {.name = "an invalid body is 400 whatever the status",
         .rules = "status:503",
         .body = "{}",
         .status = 400,
         .answer_body = R"({"status":"error","error":"missing field \"address\""})"},
        {.name = "another method is 405 and says which one",
         .method = http::verb::get,
         .status = 405,
         .answer_body = METHOD_NOT_ALLOWED,
         .fields = {{http::field::allow, "POST"}}},
        {.name = "the neutral endpoint answers anything",
         .endpoint = Endpoint::ok,
         .arrival = 0,
         .method = http::verb::get,
         .target = "/__stand_in/ok",
         .body = "",
         .answer_body = R"({"status":"ok"})"},
        {.name = "an unknown target is 404",
         .endpoint = Endpoint::other,
         .arrival = 0,
         .target = "/nowhere",
         .status = 404,
         .answer_body = R"({"status":"error","error":"no such endpoint"})"},
        {.name = "body:N answers with the shared body",
         .rules = "body:100",
         .status = 200,
         .large_body = true},
        {.name = "body:N leaves errors their own body",
         .rules = "body:100",
         .body = "[]",
         .status = 400,
         .answer_body = R"({"status":"error","error":"body is not a JSON object"})"},
        {.name = "slow-body spreads an answer",
         .rules = "slow-body:600",
         .answer_body = R"({"status":"ok","id":1})",
         .slow_body = 600ms},
        {.name = "an endless body is checked but names no methods",
         .rules = "endless-body,slow-body:600",
         .method = http::verb::get,
         .action = Action::endless_body,
         .status = 405,
         .answer_body = METHOD_NOT_ALLOWED},
    };
    for (const Case& row : cases) {
        expect_decision(row);
    }
}

// The step is the arrival less one, modulo the length of the cycle. With three steps, arrival 3
// gives index 2, the last one, and arrival 5 gives 4 mod 3 = 1, which is close again.
TEST(StandInDecision, CyclesReplaceTheStatusOrTheActionByArrival) {
    // A step replaces only its own half. A number changes the status and leaves a chosen hang in
    // place, and an action leaves a chosen 503 in place, even though a hang never sends it.
    const std::vector<Case> cases = {
        {.name = "first step",
         .rules = "cycle:201/close/500",
         .arrival = 1,
         .status = 201,
         .answer_body = R"({"status":"ok","id":1})"},
        {.name = "an action step",
         .rules = "cycle:201/close/500",
         .arrival = 2,
         .action = Action::close},
        {.name = "last step",
         .rules = "cycle:201/close/500",
         .arrival = 3,
         .status = 500,
         .answer_body = R"({"status":"ok","id":3})"},
        {.name = "around again",
         .rules = "cycle:201/close/500",
         .arrival = 5,
         .action = Action::close},
        {.name = "a status step keeps the chosen action",
         .rules = "hang,cycle:500",
         .action = Action::hang,
         .status = 500},
        {.name = "an action step keeps the chosen status",
         .rules = "status:503,cycle:hang",
         .action = Action::hang,
         .status = 503},
    };
    for (const Case& row : cases) {
        expect_decision(row);
    }
}

// These actions are chosen without checking the body, so the redirect in the last row is given for
// text that is not JSON. None of the rows has an answer body: each gets raw bytes, a Location
// field or nothing to send.
TEST(StandInDecision, ActionsThatDoNotAnswerTheRequest) {
    // cut-head stops after a header line, without the blank line that would end the head.
    // redirect-self takes the request's target with its query, so the client is sent back to
    // exactly what it asked for. final-101 and raw-body set their own status, 101 and 200, and the
    // second does so even over a chosen 503.
    const std::vector<Case> cases = {
        {.name = "hang", .rules = "hang", .action = Action::hang},
        {.name = "close", .rules = "close", .action = Action::close},
        {.name = "malformed",
         .rules = "malformed",
         .action = Action::malformed,
         .bytes = "HELLO\r\n\r\n"},
        {.name = "cut-head",
         .rules = "cut-head",
         .action = Action::cut_head,
         .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"},
        {.name = "raw-head",
         .rules = "raw-head:bad-status",
         .action = Action::raw_head,
         .bytes = "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"},
        {.name = "final-101",
         .rules = "final-101",
         .action = Action::final_101,
         .status = 101,
         .bytes = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n"},
        {.name = "redirect",
         .rules = "redirect:307:http://127.0.0.1:1/next",
         .action = Action::redirect,
         .status = 307,
         .fields = {{http::field::location, "http://127.0.0.1:1/next"}}},
        {.name = "redirect-self keeps the target as sent",
         .rules = "redirect-self:308",
         .target = "/api/v1/faucet?again",
         .action = Action::redirect_self,
         .status = 308,
         .fields = {{http::field::location, "/api/v1/faucet?again"}}},
        {.name = "redirect-endless",
         .rules = "redirect-endless:302:/__stand_in/ok",
         .action = Action::redirect_endless,
         .status = 302,
         .fields = {{http::field::location, "/__stand_in/ok"}}},
        {.name = "raw-body is a success whatever the chosen status",
         .rules = "status:503,raw-body:bad-chunk",
         .action = Action::raw_body,
         .status = 200,
         .bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                  "Transfer-Encoding: chunked\r\n\r\nzz\r\nnot a chunk\r\n"},
        {.name = "interim-flood", .rules = "interim-flood", .action = Action::interim_flood},
        {.name = "an invalid body does not stop an action",
         .rules = "redirect:301:/x",
         .body = "not json",
         .action = Action::redirect,
         .status = 301,
         .fields = {{http::field::location, "/x"}}},
    };
    for (const Case& row : cases) {
        expect_decision(row);
    }
}

// Interim heads are dropped for HTTP/1.0, which has no 1xx responses, and before a close, but are
// sent before a hang. The connection is kept only if the client asks for it and the behaviour does
// not forbid it.
TEST(StandInDecision, InterimHeadsAndKeepAliveFollowRequestAndBehaviour) {
    // The plain success for arrival 1, the default of a row.
    constexpr std::string_view OK = R"({"status":"ok","id":1})";
    const std::vector<Case> cases = {
        {.name = "interim heads to HTTP/1.1",
         .rules = "interim:100/103",
         .answer_body = OK,
         .interim = {100, 103}},
        {.name = "none to HTTP/1.0",
         .rules = "interim:100/103",
         .version = 10,
         .answer_body = OK,
         .keep_alive = true},
        {.name = "none before close", .rules = "interim:100,close", .action = Action::close},
        {.name = "before hang",
         .rules = "interim:102,hang",
         .action = Action::hang,
         .interim = {102}},
        {.name = "connection-close",
         .rules = "connection-close",
         .answer_body = OK,
         .keep_alive = false},
        {.name = "a client that does not keep alive",
         .asks_keep_alive = false,
         .answer_body = OK,
         .keep_alive = false},
        {.name = "HTTP/1.0 without keep-alive",
         .version = 10,
         .asks_keep_alive = false,
         .answer_body = OK,
         .keep_alive = false},
    };
    for (const Case& row : cases) {
        expect_decision(row);
    }
}

// An idle rule acts on a connection that waits for its next request, so it is passed on only when
// an answer or a redirect leaves the connection open. In the other rows the rule is set but the
// expected idle is empty.
TEST(StandInDecision, IdleRulesOnlyForConnectionsAnAnswerLeavesOpen) {
    constexpr std::string_view OK = R"({"status":"ok","id":1})";
    // A 400 counts as an answer, so its idle rule stays. connection-close and silent-close both
    // drop the rule, but they differ in the head: the first turns keep_alive off, the second
    // leaves it on and sets close_after.
    const std::vector<Case> cases = {
        {.name = "after an answer",
         .rules = "idle-close:30",
         .answer_body = OK,
         .idle = IdleRule{IdleAction::close, 30}},
        {.name = "after a refused request too",
         .rules = "idle-stray:5",
         .body = "{}",
         .status = 400,
         .answer_body = R"({"status":"error","error":"missing field \"address\""})",
         .idle = IdleRule{IdleAction::stray, 5}},
        {.name = "after a redirect",
         .rules = "redirect:302:/x,idle-reset:7",
         .action = Action::redirect,
         .status = 302,
         .fields = {{http::field::location, "/x"}},
         .idle = IdleRule{IdleAction::reset, 7}},
        {.name = "not when the answer says Connection: close",
         .rules = "idle-close:30,connection-close",
         .answer_body = OK,
         .keep_alive = false},
        {.name = "not when the client does not keep alive",
         .rules = "idle-close:30",
         .asks_keep_alive = false,
         .answer_body = OK,
         .keep_alive = false},
        {.name = "not when the connection closes unannounced",
         .rules = "idle-close:30,silent-close",
         .answer_body = OK,
         .close_after = true},
        {.name = "not after an action that ends the connection",
         .rules = "idle-reset:30,hang",
         .action = Action::hang},
        {.name = "not after an odd body",
         .rules = "idle-stray:30,raw-body:bad-chunk",
         .action = Action::raw_body,
         .bytes = raw_body_bytes(RawBody::bad_chunk)},
        {.name = "silent-close keeps the head's keep-alive",
         .rules = "silent-close",
         .answer_body = OK,
         .keep_alive = true,
         .close_after = true},
    };
    for (const Case& row : cases) {
        expect_decision(row);
    }
}

// The decision carries the range and not a drawn value, so the result is the same on each run and
// both ends can be checked.
TEST(StandInDecision, TheDelayIsPassedOnAsChosen) {
    Behaviour behaviour;
    ASSERT_FALSE(apply_rules("delay:5-10", behaviour));
    // The request has no body, since nothing but the delay is looked at here.
    const Request request(http::verb::post, samples::FAUCET_PATH, 11);
    const Decision decision = decide(behaviour, Arrival{Endpoint::faucet, 1}, request);
    // Asserted because the next two lines dereference the optional.
    ASSERT_TRUE(decision.delay);
    EXPECT_EQ(decision.delay->min_ms, 5u);
    EXPECT_EQ(decision.delay->max_ms, 10u);
    // A default behaviour has no delay at all, which is different from a delay of zero.
    EXPECT_FALSE(decide(Behaviour{}, Arrival{Endpoint::faucet, 1}, request).delay);
}

}  // namespace
}  // namespace stand_in
