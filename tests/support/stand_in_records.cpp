#include "support/stand_in_records.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace tps::test {
namespace {

namespace json = boost::json;

// Uses the error_code form of parse so that a syntax error can be reported together with the first
// 200 bytes of the text.
json::value parse_json(std::string_view text) {
    json::parse_options options;
    options.allow_invalid_utf8 = true;  // bodies are logged byte for byte
    boost::system::error_code ec;
    json::value value = json::parse(text, ec, {}, options);
    if (ec) {
        throw std::runtime_error("stand-in output is not JSON (" + ec.message() +
                                 "): " + std::string(text.substr(0, 200)));
    }
    return value;
}

// Throws when `key` is absent and when the value does not fit an unsigned 64-bit integer, such as
// -1 or 1.5.
std::uint64_t count(const json::object& object, std::string_view key) {
    return json::value_to<std::uint64_t>(object.at(key));
}

}  // namespace

// Uses find because operator[] would insert a zero entry and cannot be called on a const map.
std::uint64_t StandInStats::answers(unsigned status) const {
    const auto found = answers_by_status.find(status);
    return found == answers_by_status.end() ? 0 : found->second;
}

// Compares names without regard to ASCII case, so "content-type" finds "Content-Type". When a name
// is repeated, the value received first is returned.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [header_name, value] : headers) {
        if (boost::beast::iequals(header_name, name)) {
            return value;
        }
    }
    return std::nullopt;
}

StandInStats parse_stand_in_stats(std::string_view json_text) {
    try {
        const json::value parsed = parse_json(json_text);
        const json::object& document = parsed.as_object();
        StandInStats stats;
        const json::object& requests = document.at("requests").as_object();
        stats.requests.faucet = count(requests, "faucet");
        stats.requests.transactions = count(requests, "transactions");
        stats.requests.mixer = count(requests, "mixer");
        stats.requests.paas = count(requests, "paas");
        stats.requests.ok = count(requests, "ok");
        stats.requests.other = count(requests, "other");
        stats.requests_total = count(document, "requests_total");
        stats.connections_accepted = count(document, "connections_accepted");
        stats.connections_open = count(document, "connections_open");
        stats.in_flight = count(document, "in_flight");
        stats.in_flight_peak = count(document, "in_flight_peak");
        stats.connections_open_peak = count(document, "connections_open_peak");
        stats.parse_errors = count(document, "parse_errors");
        // JSON object keys are strings, so each status is converted to a number first: {"200": 3}
        // becomes answers_by_status[200] = 3, and answers(404) then gives 0. A key that does not
        // start with a number makes stoul throw, which the catch below reports.
        for (const auto& entry : document.at("answers_by_status").as_object()) {
            stats.answers_by_status[static_cast<unsigned>(std::stoul(std::string(entry.key())))] =
                json::value_to<std::uint64_t>(entry.value());
        }
        const json::object& without_answer = document.at("without_answer").as_object();
        stats.closed_without_answer = count(without_answer, "closed");
        stats.hung = count(without_answer, "hung");
        stats.malformed = count(without_answer, "malformed");
        return stats;
    } catch (const std::exception& error) {
        // Lookup, conversion and syntax errors have different types; here they all become one
        // type, with up to 300 bytes of the input for context.
        throw std::runtime_error(std::string("unexpected stand-in stats: ") + error.what() + ": " +
                                 std::string(json_text.substr(0, 300)));
    }
}

std::vector<LoggedRequest> parse_request_log(std::string_view json_lines) {
    std::vector<LoggedRequest> requests;
    while (!json_lines.empty()) {
        // Only text up to a newline counts as a line. For "A\nB", end is 1: "A" is parsed, "B" is
        // left, and the next search finds no newline and stops. This lets the log be read while
        // the node is still appending to it.
        const std::size_t end = json_lines.find('\n');
        if (end == std::string_view::npos) {
            break;  // a line still being written
        }
        const std::string_view line = json_lines.substr(0, end);
        json_lines.remove_prefix(end + 1);
        if (line.empty()) {
            continue;
        }
        try {
            const json::value parsed = parse_json(line);
            const json::object& object = parsed.as_object();
            LoggedRequest request;
            request.arrival_ns = json::value_to<std::int64_t>(object.at("arrival_ns"));
            // The key must be present even when there is no answer time: null leaves the optional
            // empty, while a missing key throws. The status below follows the same rule.
            if (!object.at("answer_ns").is_null()) {
                request.answer_ns = json::value_to<std::int64_t>(object.at("answer_ns"));
            }
            request.connection = json::value_to<std::uint64_t>(object.at("connection"));
            request.method = json::value_to<std::string>(object.at("method"));
            request.target = json::value_to<std::string>(object.at("target"));
            request.version = json::value_to<std::string>(object.at("version"));
            // Headers come as an array of [name, value] pairs, which keeps repeated names and
            // their order; a pair with fewer than two elements throws.
            for (const json::value& pair : object.at("headers").as_array()) {
                const json::array& name_value = pair.as_array();
                request.headers.emplace_back(json::value_to<std::string>(name_value.at(0)),
                                             json::value_to<std::string>(name_value.at(1)));
            }
            request.body = json::value_to<std::string>(object.at("body"));
            request.endpoint = json::value_to<std::string>(object.at("endpoint"));
            if (!object.at("status").is_null()) {
                request.status = json::value_to<unsigned>(object.at("status"));
            }
            request.outcome = json::value_to<std::string>(object.at("outcome"));
            // Reached only when every field was read, so the result holds no half-filled request.
            requests.push_back(std::move(request));
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string("unexpected stand-in log line: ") + error.what() +
                                     ": " + std::string(line.substr(0, 300)));
        }
    }
    return requests;
}

std::vector<LoggedRequest> on_endpoint(const std::vector<LoggedRequest>& requests,
                                       std::string_view endpoint) {
    std::vector<LoggedRequest> selected;
    // Copies the matching requests, so the result does not depend on the lifetime of `requests`;
    // the name must match exactly, case included.
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(selected),
                 [&](const LoggedRequest& r) { return r.endpoint == endpoint; });
    return selected;
}

}  // namespace tps::test
