#include "behaviour.hpp"
#include "parse_number.hpp"

#include <charconv>
#include <limits>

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

bool is_redirect_status(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<Action> parse_plain_action(std::string_view word) {
    if (word == "hang") {
        return Action::hang;
    }
    if (word == "close") {
        return Action::close;
    }
    if (word == "malformed") {
        return Action::malformed;
    }
    if (word == "endless-body") {
        return Action::endless_body;
    }
    return std::nullopt;
}

std::optional<std::vector<CycleStep>> parse_cycle(std::string_view text) {
    std::vector<CycleStep> steps;
    while (true) {
        const std::size_t slash = text.find('/');
        const std::string_view word = text.substr(0, slash);
        if (const auto status = parse_status(word)) {
            steps.push_back({Action::answer, *status});
        } else if (word == "hang" || word == "close" || word == "malformed") {
            steps.push_back({*parse_plain_action(word), 0});
        } else {
            return std::nullopt;
        }
        if (slash == std::string_view::npos) {
            return steps;
        }
        text.remove_prefix(slash + 1);
    }
}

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

std::optional<std::string> apply_item(std::string_view item, Behaviour& behaviour,
                                      bool& action_seen) {
    const std::size_t colon = item.find(':');
    const std::string_view word = item.substr(0, colon);
    const std::string_view argument =
        colon == std::string_view::npos ? std::string_view{} : item.substr(colon + 1);
    const bool has_argument = colon != std::string_view::npos;
    const auto bad = [&] { return "invalid item \"" + std::string(item) + "\""; };

    auto set_action = [&](Action action) -> std::optional<std::string> {
        if (action_seen) {
            return std::string(
                "more than one action (hang, close, malformed, endless-body, redirect, "
                "redirect-self) in one spec");
        }
        action_seen = true;
        behaviour.action = action;
        return std::nullopt;
    };

    if (word == "status" && has_argument) {
        const auto status = parse_status(argument);
        if (!status) {
            return bad();
        }
        behaviour.status = *status;
        behaviour.cycle.clear();
        return std::nullopt;
    }
    if (word == "cycle" && has_argument) {
        auto steps = parse_cycle(argument);
        if (!steps) {
            return bad();
        }
        behaviour.cycle = std::move(*steps);
        return std::nullopt;
    }
    if (word == "delay" && has_argument) {
        const auto delay = parse_delay(argument);
        if (!delay) {
            return bad();
        }
        behaviour.delay = delay;
        return std::nullopt;
    }
    if (word == "body" && has_argument) {
        const auto size = parse_number<std::size_t>(argument);
        // The body is built once and shared, but keep it to something a test machine holds.
        if (!size || *size > (std::size_t{1} << 30)) {
            return bad();
        }
        behaviour.body_size = *size;
        return std::nullopt;
    }
    if (word == "redirect" && has_argument) {
        const std::size_t second = argument.find(':');
        const auto status = parse_status(argument.substr(0, second));
        if (!status || !is_redirect_status(*status) || second == std::string_view::npos ||
            second + 1 == argument.size()) {
            return bad();
        }
        const std::string_view location = argument.substr(second + 1);
        if (location.find_first_of("\r\n") != std::string_view::npos) {
            return bad();
        }
        behaviour.redirect_status = *status;
        behaviour.redirect_location = std::string(location);
        return set_action(Action::redirect);
    }
    if (word == "redirect-self" && has_argument) {
        const auto status = parse_status(argument);
        if (!status || !is_redirect_status(*status)) {
            return bad();
        }
        behaviour.redirect_status = *status;
        return set_action(Action::redirect_self);
    }
    if (has_argument) {
        return bad();
    }
    if (word == "connection-close") {
        behaviour.connection_close = true;
        return std::nullopt;
    }
    if (word == "default") {
        behaviour = Behaviour{};
        return std::nullopt;
    }
    if (const auto action = parse_plain_action(word)) {
        return set_action(*action);
    }
    return bad();
}

}  // namespace

std::optional<std::string> apply_spec(std::string_view spec, Behaviour& behaviour) {
    if (spec.empty()) {
        return std::string("empty behaviour spec");
    }
    Behaviour result = behaviour;
    bool action_seen = false;
    while (true) {
        const std::size_t comma = spec.find(',');
        if (auto error = apply_item(spec.substr(0, comma), result, action_seen)) {
            return error;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        spec.remove_prefix(comma + 1);
    }
    behaviour = std::move(result);
    return std::nullopt;
}

std::optional<std::string> apply_on_option(std::string_view text, Behaviours& behaviours) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return "expected ENDPOINT=SPEC, got \"" + std::string(text) + "\"";
    }
    const std::string_view name = text.substr(0, equals);
    const std::string_view spec = text.substr(equals + 1);
    Behaviours result = behaviours;
    if (name == "all") {
        for (Behaviour& behaviour : result) {
            if (auto error = apply_spec(spec, behaviour)) {
                return error;
            }
        }
    } else if (const auto endpoint = ledger_endpoint_named(name)) {
        if (auto error = apply_spec(spec, result.at(static_cast<std::size_t>(*endpoint)))) {
            return error;
        }
    } else {
        return "unknown endpoint \"" + std::string(name) +
               "\" (faucet, transactions, mixer, paas or all)";
    }
    behaviours = std::move(result);
    return std::nullopt;
}

std::string_view behaviour_grammar() {
    return R"(Behaviours (--on ENDPOINT=SPEC, repeatable; later options override what they name):
  ENDPOINT  faucet | transactions | mixer | paas | all
  SPEC      comma-separated items, at most one action among them:
    status:CODE            answer CODE (200-999) to a valid request instead of 200
    cycle:S1/S2/...        the n-th request on the endpoint (counted from 1 since start) gets
                           step ((n-1) mod count); a step is a status CODE or one of the
                           actions close, hang, malformed; replaces status:
    delay:MS               wait MS milliseconds (on a timer) before acting
    delay:MIN-MAX          wait a uniformly random time in [MIN, MAX] milliseconds
    body:N                 success answers carry a body of exactly N bytes
    connection-close       every answer carries "Connection: close"; the connection is closed
    default                reset the endpoint to the default behaviour first
  actions:
    hang                   never answer; hold the connection until the client leaves
    close                  close the connection right after reading the request, no answer
    malformed              write "HELLO\r\n\r\n" instead of an answer, then close
    endless-body           send the head, then a chunk every 100 ms until the client leaves
    redirect:CODE:PATH     answer CODE (301, 302, 303, 307, 308) with "Location: PATH"
    redirect-self:CODE     redirect to the request's own target (a loop)
  Without an action, the body is checked: 400 with a JSON error when it is malformed, 405 for a
  method other than POST, else the chosen status. /__stand_in/ok answers 200 to any request
  (a neutral redirect target); /__stand_in/stats (GET) serves the counters as JSON.
)";
}

}  // namespace stand_in
