/*
 * Keeps the request and connection tallies and renders them as JSON. A request enters through
 * count_request and must leave through exactly one call of count_answer or count_no_answer, since
 * in_flight is unsigned and an unmatched decrement would wrap it. The counters are atomics updated
 * without a lock, so connections on different threads can count at once. stats_json loads them one
 * by one, so counts that move meanwhile may come from slightly different moments.
 */
#include "stats.hpp"

#include <boost/json.hpp>

namespace stand_in {

namespace {

// Lifts the peak to now unless it is already as high. A failed exchange reloads seen, so with a
// peak of 5 and now 7, another thread storing 8 first ends the loop and the 8 stays.
void raise_peak(std::atomic<std::uint64_t>& peak, std::uint64_t now) {
    std::uint64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

}  // namespace

void count_request(Stats& stats, Endpoint endpoint) {
    stats.requests.at(static_cast<std::size_t>(endpoint)).fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the value before the addition, so the + 1 gives the level that includes
    // this request.
    raise_peak(stats.in_flight_peak, stats.in_flight.fetch_add(1, std::memory_order_relaxed) + 1);
}

void count_connection_opened(Stats& stats) {
    stats.connections_accepted.fetch_add(1, std::memory_order_relaxed);
    raise_peak(stats.connections_open_peak,
               stats.connections_open.fetch_add(1, std::memory_order_relaxed) + 1);
}

void count_answer(Stats& stats, unsigned status) {
    // The status is the index itself; at() throws for 1000 or more, before in_flight is touched.
    stats.answers_by_status.at(status).fetch_add(1, std::memory_order_relaxed);
    stats.in_flight.fetch_sub(1, std::memory_order_relaxed);
}

void count_no_answer(Stats& stats, NoAnswer kind) {
    switch (kind) {
        case NoAnswer::closed:
            stats.closed_without_answer.fetch_add(1, std::memory_order_relaxed);
            break;
        case NoAnswer::hung:
            stats.hung.fetch_add(1, std::memory_order_relaxed);
            break;
        case NoAnswer::malformed:
            stats.malformed_answers.fetch_add(1, std::memory_order_relaxed);
            break;
    }
    stats.in_flight.fetch_sub(1, std::memory_order_relaxed);
}

std::string stats_json(const Stats& stats) {
    namespace json = boost::json;
    const auto get = [](const std::atomic<std::uint64_t>& counter) {
        return counter.load(std::memory_order_relaxed);
    };
    json::object requests;
    std::uint64_t total = 0;
    // An endpoint missing from this list is missing from requests_total too, as the total sums
    // just these loads.
    for (const Endpoint endpoint : {Endpoint::faucet, Endpoint::transactions, Endpoint::mixer,
                                    Endpoint::paas, Endpoint::ok, Endpoint::other}) {
        const std::uint64_t count = get(stats.requests.at(static_cast<std::size_t>(endpoint)));
        requests[endpoint_name(endpoint)] = count;
        total += count;
    }
    json::object by_status;
    for (std::size_t status = 0; status < stats.answers_by_status.size(); ++status) {
        if (const std::uint64_t count = get(stats.answers_by_status.at(status)); count != 0) {
            by_status[std::to_string(status)] = count;
        }
    }
    json::object without_answer;
    without_answer["closed"] = get(stats.closed_without_answer);
    without_answer["hung"] = get(stats.hung);
    without_answer["malformed"] = get(stats.malformed_answers);

    json::object document;
    document["requests"] = std::move(requests);
    document["requests_total"] = total;
    document["connections_accepted"] = get(stats.connections_accepted);
    document["connections_open"] = get(stats.connections_open);
    document["in_flight"] = get(stats.in_flight);
    document["in_flight_peak"] = get(stats.in_flight_peak);
    document["connections_open_peak"] = get(stats.connections_open_peak);
    document["parse_errors"] = get(stats.parse_errors);
    document["answers_by_status"] = std::move(by_status);
    document["without_answer"] = std::move(without_answer);
    return json::serialize(document);
}

}  // namespace stand_in
