#include "decision.hpp"

#include <tuple>
#include <utility>

namespace stand_in {
namespace {

// A cycle's step replaces the status of a valid request, or the whole action.
std::pair<Action, unsigned> action_and_status(const Behaviour& behaviour, std::uint64_t arrival) {
    if (behaviour.cycle.empty()) {
        return {behaviour.action, behaviour.status};
    }
    const CycleStep& step = behaviour.cycle.at((arrival - 1) % behaviour.cycle.size());
    if (step.action == Action::answer) {
        return {behaviour.action, step.status};
    }
    return {step.action, behaviour.status};
}

// The answer to the request itself, when the behaviour answers it: the neutral endpoint always
// succeeds, unknown targets and wrong methods are refused before the body is looked at, and
// only a valid body gets the behaviour's status.
void check_request(const Behaviour& behaviour, Endpoint endpoint, std::uint64_t arrival,
                   const Request& request, Decision& decision) {
    if (endpoint == Endpoint::ok) {
        decision.status = 200;
        decision.body = R"({"status":"ok"})";
    } else if (endpoint == Endpoint::other) {
        decision.status = 404;
        decision.body = error_body("no such endpoint");
    } else if (request.method() != http::verb::post) {
        decision.status = 405;
        decision.body = error_body("method not allowed");
        // An endless body is only a head and ticks: it names no methods.
        if (decision.action == Action::answer) {
            decision.fields.emplace_back(http::field::allow, "POST");
        }
    } else if (auto error = body_error(endpoint, request.body())) {
        decision.status = 400;
        decision.body = error_body(*error);
    } else if (behaviour.body_size) {
        decision.large_body = true;
    } else {
        decision.body = ok_body(arrival);
    }
}

bool leaves_connection_open(const Decision& decision) {
    const bool answers = decision.action == Action::answer || decision.action == Action::redirect ||
                         decision.action == Action::redirect_self;
    return answers && decision.keep_alive && !decision.close_after;
}

}  // namespace

Decision decide(const Behaviour& behaviour, const Arrival& arrival, const Request& request) {
    Decision decision;
    std::tie(decision.action, decision.status) = action_and_status(behaviour, arrival.number);
    decision.delay = behaviour.delay;
    decision.keep_alive = request.keep_alive() && !behaviour.connection_close;
    decision.close_after = behaviour.silent_close;
    if (behaviour.mixed_tokens) {
        decision.http10 = true;
        decision.fields.emplace_back(http::field::connection, "keep-alive, close");
        decision.close_after = true;
        decision.close_delay = std::chrono::milliseconds(50);
    }
    // An HTTP/1.0 client does not expect interim answers, so it never gets one; and a
    // connection closed without an answer gets nothing at all.
    if (decision.action != Action::close && request.version() >= 11) {
        decision.interim = behaviour.interim;
    }
    switch (decision.action) {
        case Action::hang:
        case Action::close:
        case Action::interim_flood:
            break;
        case Action::malformed:
            decision.bytes = "HELLO\r\n\r\n";
            break;
        case Action::cut_head:
            decision.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
            break;
        case Action::raw_head:
            decision.bytes = raw_head_bytes(behaviour.raw_head);
            break;
        case Action::raw_body:
            decision.status = 200;  // the head written is always a success
            decision.bytes = raw_body_bytes(behaviour.raw_body);
            break;
        case Action::final_101:
            decision.status = 101;
            decision.bytes =
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n";
            break;
        case Action::redirect:
        case Action::redirect_endless:
            decision.status = behaviour.redirect_status;
            decision.fields.emplace_back(http::field::location, behaviour.redirect_location);
            break;
        case Action::redirect_self:
            decision.status = behaviour.redirect_status;
            decision.fields.emplace_back(http::field::location, std::string(request.target()));
            break;
        case Action::answer:
        case Action::endless_body:
        case Action::extension_flood:
            check_request(behaviour, arrival.endpoint, arrival.number, request, decision);
            if (decision.action == Action::answer && behaviour.slow_body_ms) {
                decision.slow_body = std::chrono::milliseconds(*behaviour.slow_body_ms);
            }
            break;
    }
    // Only an answer after which the connection stays open leaves it idle.
    if (leaves_connection_open(decision)) {
        decision.idle = behaviour.idle;
    }
    return decision;
}

}  // namespace stand_in
