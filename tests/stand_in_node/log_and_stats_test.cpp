// The request log and the counters that tests of the benchmark rely on.
#include "support/http_client.hpp"
#include "support/raw_connection.hpp"
#include "support/sample_bodies.hpp"
#include "support/stand_in.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tps::test {
namespace {

using namespace samples;

// Two requests share one kept-alive connection and the third goes through http_post, so the log
// must give entries in sending order, tell connections apart and keep refused requests (404 and
// 400) next to the answered one.
TEST(StandInRequestLog, RecordsEachRequestAsReceived) {
    StandIn node;
    HttpConnection connection(node.port());
    HttpRequest request;
    request.target = std::string(FAUCET_PATH);
    request.body = std::string(FAUCET_BODY);
    // Two names that differ only in case: the comparison of the whole list below fails if the log
    // folds case, merges duplicates or reorders headers.
    request.headers = {{"X-Mixed-Case", "One"}, {"x-mixed-case", "Two"}};
    ASSERT_EQ(connection.request(request).status, 200u);
    ASSERT_EQ(connection.post("/nowhere", "[1]").status, 404u);
    ASSERT_EQ(http_post(node.port(), TRANSACTIONS_PATH, "{}").status, 400u);

    const std::vector<LoggedRequest> log = node.requests();
    // Fatal on purpose, since the lines below index log[0] to log[2].
    ASSERT_EQ(log.size(), 3u);
    const LoggedRequest& first = log[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, FAUCET_PATH);
    EXPECT_EQ(first.version, "1.1");
    EXPECT_EQ(first.body, FAUCET_BODY);
    EXPECT_EQ(first.endpoint, "faucet");
    EXPECT_EQ(first.status, 200u);
    EXPECT_EQ(first.outcome, "answered");
    ASSERT_TRUE(first.answer_ns);
    EXPECT_LE(first.arrival_ns, *first.answer_ns);
    // The order is part of the check: Host comes first, then the request's own headers, then
    // Content-Type and Content-Length. A change to the order in which the client writes them
    // breaks this list even if the node is right.
    const HeaderList expected = {{"Host", "127.0.0.1:" + std::to_string(node.port())},
                                 {"X-Mixed-Case", "One"},
                                 {"x-mixed-case", "Two"},
                                 {"Content-Type", "application/json"},
                                 {"Content-Length", std::to_string(FAUCET_BODY.size())}};
    EXPECT_EQ(first.headers, expected);

    EXPECT_EQ(log[1].endpoint, "other");
    EXPECT_EQ(log[1].status, 404u);
    // Connection identifiers are only compared with each other, equal for the shared connection
    // and different for http_post's, so no particular numbering is assumed.
    EXPECT_EQ(log[1].connection, first.connection);
    EXPECT_LE(first.arrival_ns, log[1].arrival_ns);
    EXPECT_EQ(log[2].status, 400u);
    EXPECT_NE(log[2].connection, first.connection);
}

TEST(StandInRequestLog, BodiesAreKeptByteForByte) {
    StandIn node;
    // Valid UTF-8, an escape, a control character and a byte that is not UTF-8.
    const std::string body = "{\"a\":\"\xc3\xa9\\n\"}\x01\xff";
    // The body is refused with 400, yet it must still reach the log unaltered, including the bytes
    // that JSON text could not carry as they are.
    EXPECT_EQ(http_post(node.port(), FAUCET_PATH, body).status, 400u);
    const auto log = node.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, body);
}

// The eight sends give five 200s (faucet, two transactions, mixer, ok), one 404 for the unknown
// path and, for paas, one 429 and one 400. The "{}" body gets 400 although the rule sets 429, so
// an invalid body is refused before the rule applies.
TEST(StandInCounters, CountPerEndpointAndStatusAndReadingThemChangesNothing) {
    StandIn node({"--on", "paas=status:429"});
    const std::vector<std::pair<std::string_view, std::string_view>> sends = {
        {FAUCET_PATH, FAUCET_BODY},
        {TRANSACTIONS_PATH, TRANSACTION_BODY},
        {TRANSACTIONS_PATH, TRANSACTION_BODY},
        {MIXER_PATH, MIXING_BODY},
        {PAAS_PATH, PAAS_BODY},
        {PAAS_PATH, "{}"},
        {"/__stand_in/ok", ""},
        {"/elsewhere", ""}};
    // One connection carries every send, and it is still alive when the counters are read; hence
    // one accepted and one open below.
    HttpConnection connection(node.port());
    for (const auto& [path, body] : sends) {
        // ok() has to hold for the 400, 404 and 429 replies too, so it tells that a reply arrived,
        // not that its status was a success.
        ASSERT_TRUE(connection.post(path, body).ok());
    }
    const StandInStats stats = node.stats();
    EXPECT_EQ(stats.requests.faucet, 1u);
    EXPECT_EQ(stats.requests.transactions, 2u);
    EXPECT_EQ(stats.requests.mixer, 1u);
    EXPECT_EQ(stats.requests.paas, 2u);
    EXPECT_EQ(stats.requests.ok, 1u);
    EXPECT_EQ(stats.requests.other, 1u);
    EXPECT_EQ(stats.requests_total, sends.size());
    EXPECT_EQ(stats.answers_by_status,
              (std::map<unsigned, std::uint64_t>{{200, 5}, {400, 1}, {404, 1}, {429, 1}}));
    EXPECT_EQ(stats.connections_accepted, 1u);
    EXPECT_EQ(stats.connections_open, 1u);
    EXPECT_EQ(stats.in_flight, 0u);
    // post returns with the reply before the next request is sent, so no two requests overlap.
    EXPECT_EQ(stats.in_flight_peak, 1u);

    // Counters read on a connection of their own are not counted, however often.
    const StandInStats again = node.stats();
    EXPECT_EQ(again.connections_accepted, 1u);
    EXPECT_EQ(again.requests_total, stats.requests_total);
}

TEST(StandInCounters, PeakInFlightSeesConcurrentRequests) {
    // Delayed requests overlap only as long as the delay lasts; held ones overlap for sure, so
    // the peak is exact.
    StandIn node({"--on", "transactions=hang", "--on", "mixer=delay:50"});
    constexpr std::uint64_t HELD = 20;
    std::vector<RawConnection> connections;
    // Written by hand for raw connections, because the hang rule never answers and a client that
    // waits for its reply would block on the first one.
    const std::string request =
        "POST /api/v1/transactions/send HTTP/1.1\r\nHost: x\r\nContent-Length: " +
        std::to_string(TRANSACTION_BODY.size()) + "\r\n\r\n" + std::string(TRANSACTION_BODY);
    for (std::uint64_t i = 0; i < HELD; ++i) {
        connections.emplace_back(node.port());
        ASSERT_TRUE(connections.back().send(request));
    }
    // A finished send does not mean that the node has read the request, so this waits until all 20
    // are counted before the delayed one is added.
    const StandInStats holding =
        node.wait_for_stats([](const StandInStats& s) { return s.in_flight == HELD; });
    EXPECT_EQ(holding.in_flight, HELD);
    // One more, delayed, on top of the held ones.
    EXPECT_EQ(http_post(node.port(), MIXER_PATH, MIXING_BODY).status, 200u);
    // Destroying the connections closes them, which ends the held requests and lets in_flight fall
    // to zero.
    connections.clear();
    const StandInStats after =
        node.wait_for_stats([](const StandInStats& s) { return s.in_flight == 0; });
    EXPECT_EQ(after.in_flight, 0u);
    EXPECT_EQ(after.in_flight_peak, HELD + 1);
    EXPECT_EQ(after.hung, HELD);
    // Each request must end up in exactly one of these counts; here 0 + 1 + 20 + 0 + 0 gives the
    // 21 requests sent.
    EXPECT_EQ(after.requests_total, after.in_flight + after.answers(200) + after.hung +
                                        after.closed_without_answer + after.malformed);
}

TEST(StandInCounters, WrittenAtGracefulStopWithWhatWasLeftUnanswered) {
    // The delay is far longer than the test runs, so the mixer answer is still pending when the
    // node stops.
    StandIn node({"--on", "faucet=hang", "--on", "mixer=delay:60000"});
    RawConnection hung(node.port());
    ASSERT_TRUE(hung.send("POST /api/v1/faucet HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(FAUCET_BODY.size()) + "\r\n\r\n" +
                          std::string(FAUCET_BODY)));
    RawConnection delayed(node.port());
    ASSERT_TRUE(delayed.send("POST /api/v1/mixer/send HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                             std::to_string(MIXING_BODY.size()) + "\r\n\r\n" +
                             std::string(MIXING_BODY)));
    // Both requests must have been taken in before the stop, or the totals below could come out
    // lower than two.
    ASSERT_EQ(node.wait_for_stats([](const StandInStats& s) { return s.in_flight == 2; }).in_flight,
              2u);
    EXPECT_EQ(node.stop(), 0);
    const auto final_stats = node.final_stats();
    ASSERT_TRUE(final_stats);
    EXPECT_EQ(final_stats->requests_total, 2u);
    EXPECT_EQ(final_stats->in_flight, 0u);
    // The two ways of staying unanswered are counted apart: the request held by the hang rule is
    // hung, the one whose delay was cut short is closed_without_answer.
    EXPECT_EQ(final_stats->hung, 1u);
    EXPECT_EQ(final_stats->closed_without_answer, 1u);
    EXPECT_EQ(final_stats->connections_open, 0u);
    // The log is read after the process has ended, so its entries must outlive the node.
    const auto log = node.requests();
    ASSERT_EQ(log.size(), 2u);
    for (const LoggedRequest& request : log) {
        EXPECT_FALSE(request.answer_ns);
        EXPECT_FALSE(request.status);
    }
}

}  // namespace
}  // namespace tps::test
