// Each behaviour chosen with --on, seen from a client.
#include "support/http_client.hpp"
#include "support/raw_connection.hpp"
#include "support/sample_bodies.hpp"
#include "support/stand_in.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tps::test {
namespace {

using namespace samples;
using Clock = std::chrono::steady_clock;

// Builds a complete request as one string, with Content-Length taken from the body so that an
// invalid body is still framed correctly. It sends no Connection header, so the version alone
// decides: HTTP/1.1 keeps the connection open by default and HTTP/1.0 does not.
std::string raw_post(std::string_view path, std::string_view body,
                     std::string_view version = "1.1") {
    return "POST " + std::string(path) + " HTTP/" + std::string(version) +
           "\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// What arrives until `received` holds `marker` (or the peer closes, or `timeout` is over).
std::string receive_until(RawConnection& raw, std::string_view marker,
                          std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    std::string received;
    // Reading in slices of 100 ms lets the loop notice a close or the deadline between reads. A
    // read can bring more than the marker, and those bytes stay in the result; a result without
    // the marker means that the peer closed or the time ran out, so callers check the content.
    while (received.find(marker) == std::string::npos && !raw.peer_closed &&
           Clock::now() < deadline) {
        received += raw.receive_some(100ms);
    }
    return received;
}

// The head of an endless answer and at least `chunks` of its chunks; stops early if the
// connection closes.
std::string receive_head_and_chunks(RawConnection& raw, std::size_t chunks) {
    // Three bytes of size line, seven of data (the quoted word and its newline) and two of line
    // end make 12.
    static constexpr std::size_t CHUNK_SIZE = 12;  // "7\r\n\"tick\"\n\r\n"
    std::string received;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && !raw.peer_closed) {
        // The head and the first chunks may arrive in one read or in several, so the search for
        // the blank line runs again over everything received so far.
        received += raw.receive_some(1s);
        const auto body = received.find("\r\n\r\n");
        if (body != std::string::npos && received.size() - body > chunks * CHUNK_SIZE) {
            break;
        }
    }
    return received;
}

// The body is checked before the chosen behaviour applies: "{}" gets 400 even though the faucet is
// set to 503. Transactions have no rule here and answer 200, so a rule for one endpoint leaves the
// others alone.
TEST(StandInBehaviour, FixedStatusForValidBodiesOnlyAndUnknownCodesGetAReason) {
    StandIn node(
        {"--on", "faucet=status:503", "--on", "paas=status:299", "--on", "mixer=status:599"});
    EXPECT_EQ(http_post(node.port(), FAUCET_PATH, FAUCET_BODY).status, 503u);
    EXPECT_EQ(http_post(node.port(), FAUCET_PATH, "{}").status, 400u);
    EXPECT_EQ(http_post(node.port(), TRANSACTIONS_PATH, TRANSACTION_BODY).status, 200u);
    const HttpReply unknown = http_post(node.port(), PAAS_PATH, PAAS_BODY);
    EXPECT_EQ(unknown.status, 299u);
    // A code without a known reason phrase still needs some text in the status line, so the node
    // writes "Unknown".
    EXPECT_EQ(unknown.reason, "Unknown");
    EXPECT_EQ(http_post(node.port(), MIXER_PATH, MIXING_BODY).status, 599u);
}

TEST(StandInBehaviour, StatusesWithoutBodyCarryNone) {
    StandIn node({"--on", "faucet=status:204"});
    const HttpReply reply = http_post(node.port(), FAUCET_PATH, FAUCET_BODY);
    EXPECT_EQ(reply.status, 204u);
    EXPECT_TRUE(reply.body.empty());
    // A 204 has no body by definition, so a Content-Length header is left out altogether and not
    // sent as 0.
    EXPECT_FALSE(reply.header("Content-Length"));
}

TEST(StandInBehaviour, CycleFollowsArrivalsPerEndpoint) {
    StandIn node({"--on", "transactions=cycle:200/200/500"});
    HttpConnection connection(node.port());
    std::vector<unsigned> statuses;
    // Seven arrivals over three steps go round twice and start a third time: 200, 200, 500, 200,
    // 200, 500, 200. That makes the two 500 answers counted below.
    for (int i = 0; i < 7; ++i) {
        statuses.push_back(connection.post(TRANSACTIONS_PATH, TRANSACTION_BODY).status);
        // Another endpoint's arrivals do not move the cycle.
        EXPECT_EQ(connection.post(MIXER_PATH, MIXING_BODY).status, 200u);
    }
    EXPECT_EQ(statuses, (std::vector<unsigned>{200, 200, 500, 200, 200, 500, 200}));
    EXPECT_EQ(node.stats().answers(500), 2u);
}

TEST(StandInBehaviour, CycleStepsCanDropTheConnection) {
    // The second request on a reused connection is read and then the connection is closed:
    // what a client that must never send a request twice has to cope with.
    StandIn node({"--on", "transactions=cycle:200/close"});
    HttpConnection connection(node.port());
    EXPECT_EQ(connection.post(TRANSACTIONS_PATH, TRANSACTION_BODY).status, 200u);
    // This takes the second step, so the connection is closed after the request was read, and the
    // client sees an error instead of a status.
    const HttpReply dropped = connection.post(TRANSACTIONS_PATH, TRANSACTION_BODY);
    EXPECT_FALSE(dropped.ok()) << dropped.status << " " << dropped.body;
    // A new connection takes the third arrival, which wraps round to the first step. The cycle
    // therefore belongs to the endpoint and does not start again with each connection.
    EXPECT_EQ(http_post(node.port(), TRANSACTIONS_PATH, TRANSACTION_BODY).status, 200u);

    const StandInStats stats = node.stats();
    // Requests are counted on arrival, so the dropped one is among the three although it got no
    // answer.
    EXPECT_EQ(stats.requests.transactions, 3u);
    EXPECT_EQ(stats.closed_without_answer, 1u);
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].outcome, "closed");
    // The same connection number shows that the dropped request really went out on the reused
    // connection and not on a fresh one.
    EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST(StandInBehaviour, FixedDelayHoldsTheAnswerAtLeastThatLong) {
    StandIn node({"--on", "mixer=delay:150"});
    // The clock starts before the request is sent, so the measured time includes connecting and
    // can only be longer than the node's own wait. There is no upper bound, because a busy machine
    // may add to it.
    const auto start = Clock::now();
    EXPECT_EQ(http_post(node.port(), MIXER_PATH, MIXING_BODY).status, 200u);
    EXPECT_GE(Clock::now() - start, 150ms);
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The answer time is optional and is dereferenced on the next line, so the test must stop here
    // if it is missing.
    ASSERT_TRUE(requests[0].answer_ns);
    // The log is in nanoseconds: 150'000'000 is the 150 ms of the rule, measured by the node
    // itself without the client's share.
    EXPECT_GE(*requests[0].answer_ns - requests[0].arrival_ns, 150'000'000);
}

TEST(StandInBehaviour, RandomDelayStaysWithinItsBounds) {
    StandIn node({"--on", "all=delay:20-60"});
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(http_post(node.port(), PAAS_PATH, PAAS_BODY).status, 200u);
    }
    // The node's log is used here rather than the client's clock, so connection set-up does not
    // count towards the delay.
    for (const LoggedRequest& request : node.requests()) {
        ASSERT_TRUE(request.answer_ns);
        const std::int64_t waited = *request.answer_ns - request.arrival_ns;
        EXPECT_GE(waited, 20'000'000);
        EXPECT_LE(waited, 60'000'000 + 5'000'000'000);  // a generous bound for a busy machine
    }
}

TEST(StandInBehaviour, HangNeverAnswersAndEndsWhenTheClientLeaves) {
    StandIn node({"--on", "faucet=hang"});
    // The client gives up after 300 ms, which is what ends the hang; the node itself would go on
    // waiting.
    const HttpReply reply = http_post(node.port(), FAUCET_PATH, FAUCET_BODY, 300ms);
    EXPECT_NE(reply.error.find("timed out"), std::string::npos) << reply.error;
    // The node learns that the client has left some time after the client returns, so the counters
    // are waited for. Reading them at once could still find the connection open.
    const StandInStats after = node.wait_for_stats(
        [](const StandInStats& s) { return s.hung == 1 && s.connections_open == 0; });
    EXPECT_EQ(after.hung, 1u);
    EXPECT_EQ(after.connections_open, 0u);
    EXPECT_EQ(after.in_flight, 0u);
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].outcome, "hung");
    // A hung request keeps its arrival in the log but has no answer time, so code that reads the
    // log must test for it first.
    EXPECT_FALSE(requests[0].answer_ns);
}

TEST(StandInBehaviour, CloseDropsTheConnectionWithoutAnswer) {
    StandIn node({"--on", "faucet=close"});
    RawConnection raw(node.port());
    ASSERT_TRUE(raw.send(raw_post(FAUCET_PATH, FAUCET_BODY)));
    // An empty result alone could also mean five seconds of silence; peer_closed is what shows
    // that the node ended the connection.
    EXPECT_EQ(raw.receive_until_closed(5s), "");
    EXPECT_TRUE(raw.peer_closed);
    EXPECT_EQ(node.stats().closed_without_answer, 1u);
}

TEST(StandInBehaviour, MalformedAnswerIsNotHttp) {
    StandIn node({"--on", "faucet=malformed"});
    RawConnection raw(node.port());
    ASSERT_TRUE(raw.send(raw_post(FAUCET_PATH, FAUCET_BODY)));
    EXPECT_EQ(raw.receive_until_closed(5s), "HELLO\r\n\r\n");
    EXPECT_TRUE(raw.peer_closed);
    // The same bytes through the HTTP client must come back as an error, not as a reply. This is
    // the second malformed answer, hence the count of 2 below.
    EXPECT_FALSE(http_post(node.port(), FAUCET_PATH, FAUCET_BODY).ok());
    EXPECT_EQ(node.stats().malformed, 2u);
}

TEST(StandInBehaviour, EndlessBodyKeepsSendingUntilTheClientLeaves) {
    // A comma joins two parts of one rule: the endless body sets how the answer goes on, and the
    // status part changes its first line from 200 to 201.
    StandIn node({"--on", "transactions=endless-body,status:201"});
    RawConnection raw(node.port());
    ASSERT_TRUE(raw.send(raw_post(TRANSACTIONS_PATH, TRANSACTION_BODY)));
    const std::string received = receive_head_and_chunks(raw, 3);
    EXPECT_EQ(received.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << received;
    EXPECT_NE(received.find("Transfer-Encoding: chunked"), std::string::npos);
    // The check comes before the client leaves, so it shows that the node was still sending and
    // had not ended the body by itself.
    EXPECT_FALSE(raw.peer_closed);
    raw.reset();
    const StandInStats stats =
        node.wait_for_stats([](const StandInStats& s) { return s.connections_open == 0; });
    EXPECT_EQ(stats.connections_open, 0u);
    // The answer counts as a 201 although its body never ended: the status is what is counted, not
    // a finished body.
    EXPECT_EQ(stats.answers(201), 1u);
}

TEST(StandInBehaviour, RedirectToAnotherPathThatAnswersNormally) {
    StandIn node({"--on", "transactions=redirect:307:/__stand_in/ok", "--on",
                  "mixer=redirect:302:/api/v1/faucet"});
    const HttpReply first = http_post(node.port(), TRANSACTIONS_PATH, TRANSACTION_BODY);
    EXPECT_EQ(first.status, 307u);
    // The assertion comes before the dereference below, since a reply may lack the header. The
    // Location is then requested by hand because these requests do not follow redirects.
    ASSERT_EQ(first.header("Location"), "/__stand_in/ok");
    EXPECT_EQ(http_post(node.port(), *first.header("Location"), TRANSACTION_BODY).status, 200u);

    const HttpReply second = http_post(node.port(), MIXER_PATH, MIXING_BODY);
    EXPECT_EQ(second.status, 302u);
    ASSERT_EQ(second.header("Location"), "/api/v1/faucet");
    // The second redirect leads to the faucet, which checks its input, so the request needs the
    // faucet's body and not the mixer's.
    EXPECT_EQ(http_post(node.port(), *second.header("Location"), FAUCET_BODY).status, 200u);

    const StandInStats stats = node.stats();
    // Each redirect target was reached exactly once, so both counts come from following the
    // Location and not from the redirected requests.
    EXPECT_EQ(stats.requests.ok, 1u);
    EXPECT_EQ(stats.requests.faucet, 1u);
}

TEST(StandInBehaviour, RedirectToItselfLoops) {
    StandIn node({"--on", "paas=redirect-self:302"});
    for (int hop = 0; hop < 3; ++hop) {
        const HttpReply reply = http_post(node.port(), PAAS_PATH, PAAS_BODY);
        EXPECT_EQ(reply.status, 302u);
        // The Location is the path just requested, so a client that follows it comes back to the
        // same answer at every hop. The node sets no end to this; the client needs its own limit
        // on redirects.
        EXPECT_EQ(reply.header("Location"), std::string(PAAS_PATH));
    }
}

TEST(StandInBehaviour, ConnectionCloseOnEveryAnswer) {
    StandIn node({"--on", "all=connection-close"});
    RawConnection raw(node.port());
    // An invalid body is sent on purpose: the 400 it gets must carry "Connection: close" as well,
    // not just the success answers.
    ASSERT_TRUE(raw.send(raw_post(FAUCET_PATH, "{}")));
    const std::string answer = raw.receive_until_closed(5s);
    EXPECT_TRUE(raw.peer_closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;

    const HttpReply reply = http_post(node.port(), MIXER_PATH, MIXING_BODY);
    EXPECT_EQ(reply.status, 200u);
    // The HTTP client reads the same header and reports that the connection cannot be reused.
    EXPECT_FALSE(reply.keep_alive);
}

TEST(StandInBehaviour, LargeBodyOfExactSize) {
    StandIn node({"--on", "faucet=body:100000"});
    const HttpReply reply = http_post(node.port(), FAUCET_PATH, FAUCET_BODY);
    EXPECT_EQ(reply.status, 200u);
    // The size is that of the whole body, so the padding has to make up exactly what the normal
    // answer lacks.
    EXPECT_EQ(reply.body.size(), 100000u);
    // Only success answers are padded.
    EXPECT_LT(http_post(node.port(), FAUCET_PATH, "{}").body.size(), 1000u);
}

TEST(StandInBehaviour, KeepAliveByDefaultAndClosedForHttp10WithoutIt) {
    StandIn node;
    {
        // The block ends the connection before the HTTP/1.0 part. Five answers over it must add up
        // to one accepted connection, which is checked before the next request opens another.
        HttpConnection connection(node.port());
        for (int i = 0; i < 5; ++i) {
            const HttpReply reply = connection.post(FAUCET_PATH, FAUCET_BODY);
            EXPECT_EQ(reply.status, 200u);
            EXPECT_TRUE(reply.keep_alive);
        }
    }
    EXPECT_EQ(node.stats().connections_accepted, 1u);

    HttpRequest old;
    // The version is written as a number without the dot, so 10 stands for HTTP/1.0. Without a
    // keep-alive request from the client, such a connection is not kept.
    old.version = 10;
    old.target = std::string(FAUCET_PATH);
    old.body = std::string(FAUCET_BODY);
    const HttpReply reply = http_request(node.port(), old);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_FALSE(reply.keep_alive);
}

TEST(StandInBehaviour, ExpectContinueGetsAnInterimAnswer) {
    StandIn node;
    RawConnection raw(node.port());
    // Only the head is sent here. A node that ignored the Expect header would wait for the body
    // while the client waits for permission, and the read below would come back empty.
    ASSERT_TRUE(
        raw.send("POST /api/v1/faucet HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                 "Content-Length: " +
                 std::to_string(FAUCET_BODY.size()) + "\r\n\r\n"));
    const std::string interim = raw.receive_some(5s);
    // The body has not been sent yet, so no final answer can be mixed into this read and the whole
    // of it can be compared.
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(raw.send(FAUCET_BODY));
    EXPECT_EQ(raw.receive_some(5s).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(StandInBehaviour, CutHeadEndsWithoutTheBlankLine) {
    StandIn node({"--on", "faucet=cut-head"});
    RawConnection raw(node.port());
    ASSERT_TRUE(raw.send(raw_post(FAUCET_PATH, FAUCET_BODY)));
    // The last header line ends normally, but the empty line that closes a head is missing. A
    // client must take this as an incomplete head and not as an empty 200 answer.
    EXPECT_EQ(raw.receive_until_closed(5s), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n");
    EXPECT_TRUE(raw.peer_closed);
    EXPECT_EQ(node.stats().malformed, 1u);
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The head starts like a success, yet it is logged as malformed and not as answered.
    EXPECT_EQ(requests[0].outcome, "malformed");
}

TEST(StandInBehaviour, RawHeadsAreWrittenByteForByteThenClosed) {
    struct Case {
        std::string name;
        std::string bytes;
    };
    // Each entry breaks one thing: the version in the status line, a letter within the status
    // code, two lengths that disagree, and a length that is not a number. What follows the head is
    // still sent, as with the three bytes after the conflicting lengths.
    const std::vector<Case> cases = {
        {"http2", "HTTP/2 200\r\nContent-Length: 0\r\n\r\n"},
        {"bad-status", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"},
        {"conflicting-length",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
        {"bad-length", "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nab"},
    };
    for (const Case& entry : cases) {
        // A new node for each entry starts the counters at zero, so a malformed count of 1 belongs
        // to this entry.
        StandIn node({"--on", "mixer=raw-head:" + entry.name});
        RawConnection raw(node.port());
        ASSERT_TRUE(raw.send(raw_post(MIXER_PATH, MIXING_BODY)));
        // Reading until the close compares the whole output, so extra bytes after the listed ones
        // would fail too.
        EXPECT_EQ(raw.receive_until_closed(5s), entry.bytes) << entry.name;
        EXPECT_TRUE(raw.peer_closed) << entry.name;
        EXPECT_EQ(node.stats().malformed, 1u) << entry.name;
    }
}

TEST(StandInBehaviour, HugeHeadIsAValidHeadOfAboutAMebibyte) {
    StandIn node({"--on", "paas=raw-head:huge-head"});
    RawConnection raw(node.port());
    ASSERT_TRUE(raw.send(raw_post(PAAS_PATH, PAAS_BODY)));
    const std::string head = raw.receive_until_closed(10s);
    EXPECT_TRUE(raw.peer_closed);
    // Filler headers numbered 10000 to 11023 are 1024 lines, so a mebibyte works out at about 1
    // KiB per line. The status line and the length header must fit in the 1024 bytes allowed on
    // top.
    EXPECT_GE(head.size(), std::size_t{1} << 20);
    EXPECT_LE(head.size(), (std::size_t{1} << 20) + 1024);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\nX-Filler-10000: aaa", 0), 0u);
    // The last filler number is looked for as well, because the checks on the start and the end
    // would not notice a gap in the series.
    EXPECT_NE(head.find("\r\nX-Filler-11023: aaa"), std::string::npos);
    EXPECT_TRUE(head.ends_with("aaaa\r\nContent-Length: 0\r\n\r\n"));
    // One blank line, at the end: nothing in the middle ends the head early.
    EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4);
}

TEST(StandInBehaviour, InterimHeadsPrecedeEveryAnswerButNotForHttp10) {
    StandIn node({"--on", "transactions=interim:100/103/150,status:201"});
    static constexpr std::string_view INTERIMS =
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n"
        "HTTP/1.1 150 Unknown\r\n\r\n";
    RawConnection raw(node.port());
    // The second round shows that the interim heads come before each answer and not just before
    // the first on a connection.
    for (int round = 0; round < 2; ++round) {  // the connection stays open
        ASSERT_TRUE(raw.send(raw_post(TRANSACTIONS_PATH, TRANSACTION_BODY)));
        // The heads contain no "}", so the marker is first met at the end of the JSON body, after
        // the interim heads and the final one.
        const std::string received = receive_until(raw, "}");
        EXPECT_EQ(received.rfind(std::string(INTERIMS) + "HTTP/1.1 201 Created\r\n", 0), 0u)
            << received;
        EXPECT_FALSE(raw.peer_closed);
    }
    RawConnection old(node.port());
    // HTTP/1.0 has no interim answers, so such a client would take the first of them as the final
    // one. The answer must therefore begin directly with the 201.
    ASSERT_TRUE(old.send(raw_post(TRANSACTIONS_PATH, TRANSACTION_BODY, "1.0")));
    const std::string answer = old.receive_until_closed(5s);
    EXPECT_EQ(answer.rfind("HTTP/1.0 201 Created\r\n", 0), 0u) << answer;
    // Two rounds and the HTTP/1.0 request make three. The interim heads are not counted as
    // answers.
    EXPECT_EQ(node.stats().answers(201), 3u);
}

TEST(StandInBehaviour, Final101IsFollowedBySilenceUntilTheClientLeaves) {
    StandIn node({"--on", "faucet=final-101"});
    RawConnection raw(node.port());
    ASSERT_TRUE(raw.send(raw_post(FAUCET_PATH, FAUCET_BODY)));
    EXPECT_EQ(receive_until(raw, "\r\n\r\n"),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n");
    // An empty read with the connection still open is the silence meant here; without the second
    // check, a close would look the same.
    EXPECT_EQ(raw.receive_some(300ms), "");
    EXPECT_FALSE(raw.peer_closed);
    // Unlike the interim heads, a 101 that ends the exchange is counted as an answer.
    EXPECT_EQ(node.stats().answers(101), 1u);
    raw.close();
    const StandInStats stats =
        node.wait_for_stats([](const StandInStats& s) { return s.connections_open == 0; });
    EXPECT_EQ(stats.connections_open, 0u);
}

TEST(StandInBehaviour, RedirectsWithUnusualCodesAndAbsoluteLocations) {
    struct Case {
        std::string_view endpoint;
        std::string_view path;
        std::string_view body;
        unsigned status;
        std::string location;
    };
    // The locations with a port 1 are never requested, so nothing has to listen there. What
    // matters is that codes such as 306 and 399, other schemes and a query string pass through
    // unchanged.
    const std::vector<Case> cases = {
        {"faucet", FAUCET_PATH, FAUCET_BODY, 300, "ftp://127.0.0.1:1/x"},
        {"transactions", TRANSACTIONS_PATH, TRANSACTION_BODY, 304, "http://127.0.0.1:1/ok"},
        {"mixer", MIXER_PATH, MIXING_BODY, 306, "http://localhost:1/a?b=c"},
        {"paas", PAAS_PATH, PAAS_BODY, 399, "/__stand_in/ok"},
    };
    std::vector<std::string> arguments;
    for (const Case& entry : cases) {
        arguments.emplace_back("--on");
        // The last entry becomes "paas=redirect:399:/__stand_in/ok". Locations contain colons
        // themselves, so everything after the status and its colon belongs to the location.
        arguments.push_back(std::string(entry.endpoint) +
                            "=redirect:" + std::to_string(entry.status) + ":" + entry.location);
    }
    StandIn node(arguments);
    // The four redirects share one connection. If one of them left bytes behind or closed it, the
    // next reply would fail.
    HttpConnection connection(node.port());
    for (const Case& entry : cases) {
        const HttpReply reply = connection.post(entry.path, entry.body);
        ASSERT_TRUE(reply.ok()) << entry.endpoint << ": " << reply.error;
        EXPECT_EQ(reply.status, entry.status) << entry.endpoint;
        EXPECT_EQ(reply.header("Location"), entry.location) << entry.endpoint;
        EXPECT_TRUE(reply.keep_alive) << entry.endpoint;
    }
}

TEST(StandInBehaviour, RedirectWithAnEndlessBody) {
    StandIn node({"--on", "faucet=redirect-endless:302:http://127.0.0.1:1/next"});
    RawConnection raw(node.port());
    ASSERT_TRUE(raw.send(raw_post(FAUCET_PATH, FAUCET_BODY)));
    const std::string received = receive_head_and_chunks(raw, 2);
    EXPECT_EQ(received.rfind("HTTP/1.1 302 Found\r\n", 0), 0u) << received;
    EXPECT_NE(received.find("\r\nLocation: http://127.0.0.1:1/next\r\n"), std::string::npos)
        << received;
    EXPECT_NE(received.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos);
    // This needs the blank line, one whole chunk and the next size line: 4 + 12 + 3 = 19 bytes.
    // The helper waited for more than 24 from the same point, so they have arrived.
    EXPECT_NE(received.find("\r\n\r\n7\r\n\"tick\"\n\r\n7\r\n"), std::string::npos) << received;
    EXPECT_FALSE(raw.peer_closed);
    raw.reset();
    // The answer is counted under its status once the client has left, whether or not the body had
    // an end.
    EXPECT_EQ(node.wait_for_stats([](const StandInStats& s) { return s.connections_open == 0; })
                  .answers(302),
              1u);
}

TEST(StandInBehaviour, SlowBodyArrivesOverTheChosenTimeAfterAPromptHead) {
    StandIn node({"--on", "faucet=slow-body:600,body:1000"});
    RawConnection raw(node.port());
    for (int round = 0; round < 2; ++round) {  // keep-alive as usual
        // Taken before the request goes out, so the full 600 ms of the body must lie between this
        // moment and the last byte.
        const auto sent = Clock::now();
        ASSERT_TRUE(raw.send(raw_post(FAUCET_PATH, FAUCET_BODY)));
        std::string received = receive_until(raw, "\r\n\r\n");
        const auto head_seen = Clock::now();
        const std::size_t head_end = received.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << received;
        EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received;
        // The length is announced in full at the start, so a client knows how much is still to
        // come while the body trickles in.
        EXPECT_NE(received.find("\r\nContent-Length: 1000\r\n"), std::string::npos) << received;
        // Only part of the body came with the head.
        EXPECT_LT(received.size() - head_end - 4, 1000u);
        const auto deadline = Clock::now() + 10s;
        // The head runs up to head_end, its blank line takes 4 more bytes and the body 1000. The
        // loop stops at that total because the connection stays open and no close would end it.
        while (received.size() < head_end + 4 + 1000 && !raw.peer_closed &&
               Clock::now() < deadline) {
            received += raw.receive_some(100ms);
        }
        const auto body_seen = Clock::now();
        // Equality, not a minimum: a byte too many would be taken as the start of the next answer
        // in the second round.
        ASSERT_EQ(received.size(), head_end + 4 + 1000);
        EXPECT_GE(body_seen - sent, 600ms);
        // The bound is looser here, because a busy machine may notice the head late, which
        // shortens the time measured from it. Half of the 600 ms is still enough to show that the
        // body did not come at once.
        EXPECT_GE(body_seen - head_seen, 300ms);
        EXPECT_FALSE(raw.peer_closed);
    }
    EXPECT_EQ(node.stats().answers(200), 2u);
}

// An answer to one of the sample bodies ends its JSON body with this.
constexpr std::string_view ANSWER_END = "}";
// The end of an answer with the stray answer right behind it.
constexpr std::string_view ANSWER_THEN_STRAY = "}HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

TEST(StandInBehaviour, IdleRulesActOnceTheirTimeIsUp) {
    struct Case {
        std::string rule;
        // Tells whether the rule ends the connection; if not, a stray answer is sent on it and it
        // stays open.
        bool closes;
        // Tells an abortive close from an orderly one. Both end the connection, but the client
        // sees a reset only with the first.
        bool by_reset;
    };
    const std::vector<Case> cases = {
        {"idle-close:300", true, false},
        {"idle-reset:300", true, true},
        {"idle-stray:300", false, false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.rule);
        StandIn node({"--on", "faucet=" + entry.rule});
        RawConnection raw(node.port());
        const auto sent = Clock::now();
        ASSERT_TRUE(raw.send(raw_post(FAUCET_PATH, FAUCET_BODY)));
        if (entry.closes) {
            // This read ends with the JSON body, so the empty result of the next one shows that
            // nothing is sent between the answer and the close.
            const std::string answer = receive_until(raw, ANSWER_END);
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
            EXPECT_EQ(raw.receive_until_closed(5s), "");
            EXPECT_TRUE(raw.peer_closed);
            EXPECT_EQ(raw.peer_reset, entry.by_reset);
        } else {
            // The answer, then the stray one right behind it, and the connection stays open.
            const std::string received = receive_until(raw, ANSWER_THEN_STRAY);
            EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received;
            EXPECT_TRUE(received.ends_with(ANSWER_THEN_STRAY)) << received;
            EXPECT_FALSE(raw.peer_closed);
        }
        // Never before its time: the answer left the node after the request was sent.
        EXPECT_GE(Clock::now() - sent, 300ms);
        if (!entry.closes) {
            // The next request is answered as usual, and followed by a stray answer again.
            ASSERT_TRUE(raw.send(raw_post(FAUCET_PATH, FAUCET_BODY)));
            const std::string again = receive_until(raw, ANSWER_THEN_STRAY);
            EXPECT_EQ(again.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << again;
            // Answers are numbered, and the id of 2 shows that this is the reply to the second
            // request and not a late copy of the first.
            EXPECT_NE(again.find(R"("id":2})"), std::string::npos) << again;
            EXPECT_TRUE(again.ends_with(ANSWER_THEN_STRAY)) << again;
        }
        // Whatever the rule did, the request itself was answered once, as usual.
        EXPECT_EQ(node.stats().answers(200), entry.closes ? 1u : 2u);
    }
}

TEST(StandInBehaviour, IdleRulesNeverCutOffARequestAlreadyThere) {
    // Two requests in one write: the second is read with the first, so the connection is not
    // idle after the first answer even though the rule's time is zero.
    StandIn node({"--on", "faucet=idle-reset:0"});
    RawConnection raw(node.port());
    ASSERT_TRUE(raw.send(raw_post(FAUCET_PATH, FAUCET_BODY) + raw_post(FAUCET_PATH, FAUCET_BODY)));
    std::string received;
    const auto deadline = Clock::now() + 5s;
    // The loop runs until the reset, so all that came before it is collected; stopping at the
    // first answer would leave the second one unproved.
    while (!raw.peer_closed && Clock::now() < deadline) {
        received += raw.receive_some(100ms);
    }
    EXPECT_NE(received.find(R"({"status":"ok","id":1})"), std::string::npos) << received;
    EXPECT_TRUE(received.ends_with(R"({"status":"ok","id":2})")) << received;
    // The rule still acts, but after the second answer, when no request is left to serve.
    EXPECT_TRUE(raw.peer_reset);
    EXPECT_EQ(node.stats().answers(200), 2u);
}

TEST(StandInBehaviour, IdleRulesFollowOnlyAnswersOnTheirEndpoint) {
    StandIn node({"--on", "faucet=idle-close:50"});
    HttpConnection connection(node.port());
    EXPECT_EQ(connection.post(MIXER_PATH, MIXING_BODY).status, 200u);
    // Well past the faucet's 50 ms, the connection that answered the mixer is still open.
    EXPECT_EQ(connection.raw.receive_some(500ms), "");
    // The mixer's answer started no wait. Had the rule applied to the connection as a whole, it
    // would be closed by now.
    EXPECT_FALSE(connection.raw.peer_closed);
    EXPECT_EQ(connection.post(FAUCET_PATH, FAUCET_BODY).status, 200u);
    // The faucet's answer on this same connection does start the wait, and nothing but the close
    // follows it. It is an orderly close, as the last check shows.
    EXPECT_EQ(connection.raw.receive_until_closed(5s), "");
    EXPECT_TRUE(connection.raw.peer_closed);
    EXPECT_FALSE(connection.raw.peer_reset);
}

TEST(StandInBehaviour, ARequestInTimeKeepsTheConnectionAndRestartsTheWait) {
    // Generous time, so that the next request is always in time on a busy machine.
    StandIn node({"--on", "all=idle-close:3000"});
    HttpConnection connection(node.port());
    // Each post follows directly on the previous answer, well within the 3000 ms, so the rule has
    // no chance to close the connection between them.
    for (int i = 0; i < 3; ++i) {
        const HttpReply reply = connection.post(PAAS_PATH, PAAS_BODY);
        EXPECT_EQ(reply.status, 200u) << reply.error;
        EXPECT_TRUE(reply.keep_alive);
    }
    // A single accepted connection shows that the three replies did not come from reconnecting.
    EXPECT_EQ(node.stats().connections_accepted, 1u);
}

TEST(StandInBehaviour, SilentCloseEndsTheConnectionWithoutSayingSo) {
    StandIn node({"--on", "all=silent-close"});
    RawConnection raw(node.port());
    ASSERT_TRUE(raw.send(raw_post(TRANSACTIONS_PATH, TRANSACTION_BODY)));
    const std::string answer = raw.receive_until_closed(5s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    // Nothing in the head tells the client: an HTTP/1.1 answer without Connection is
    // keep-alive.
    EXPECT_EQ(answer.find("Connection"), std::string::npos) << answer;
    EXPECT_TRUE(raw.peer_closed);
    EXPECT_FALSE(raw.peer_reset);
    EXPECT_EQ(node.stats().answers(200), 1u);

    // A client can judge by the head alone, so it reports the connection as reusable although the
    // node closes it. The mistake shows only when the next request is sent on it.
    const HttpReply reply = http_post(node.port(), MIXER_PATH, MIXING_BODY);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(reply.keep_alive);
}

TEST(StandInBehaviour, OddBodiesComeWithTheirHeadAndTheConnectionStaysOpen) {
    constexpr std::string_view HEAD =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The product is 204800 bytes, computed as std::size_t so that it adds to the head's size
    // without a conversion.
    constexpr std::size_t ODD_PART_SIZE = std::size_t{200} * 1024;  // the huge line or section
    struct Case {
        std::string name;
        std::size_t size;  // of head and body together
    };
    // The sizes are exact, since no close marks the end of these bodies. Beyond the head, the huge
    // chunk line comes to 4 + 204800 + 14 = 204818 bytes and the huge trailer to 13 + 204800 + 2 =
    // 204815.
    const std::vector<Case> cases = {
        {"huge-chunk-line", HEAD.size() + 4 + ODD_PART_SIZE + 14},
        {"huge-trailer", HEAD.size() + 13 + ODD_PART_SIZE + 2},
        {"bad-chunk", HEAD.size() + 17},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        StandIn node({"--on", "mixer=raw-body:" + entry.name});
        RawConnection raw(node.port());
        ASSERT_TRUE(raw.send(raw_post(MIXER_PATH, MIXING_BODY)));
        std::string received;
        const auto deadline = Clock::now() + 10s;
        // A large body arrives in many reads. The deadline keeps a body that falls short from
        // blocking the test, and the size check below then reports it.
        while (received.size() < entry.size && !raw.peer_closed && Clock::now() < deadline) {
            received += raw.receive_some(100ms);
        }
        EXPECT_EQ(received.size(), entry.size);
        // The failure message is cut to 200 characters, because the full text can exceed 200 KiB.
        EXPECT_EQ(received.rfind(HEAD, 0), 0u) << received.substr(0, 200);
        // Nothing more, and no close: the client has to give up by itself.
        EXPECT_EQ(raw.receive_some(300ms), "");
        EXPECT_FALSE(raw.peer_closed);
        // A success, by its head.
        EXPECT_EQ(node.stats().answers(200), 1u);
        const auto requests = node.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The log calls the request answered, unlike the raw heads, which are logged as malformed:
        // here the head is valid and just the body is odd.
        EXPECT_EQ(requests[0].outcome, "answered");
        EXPECT_EQ(requests[0].status, 200u);
        raw.close();
        // The node keeps the connection for as long as the client does, so it must also let go of
        // it once the client has closed.
        EXPECT_EQ(node.wait_for_stats([](const StandInStats& s) { return s.connections_open == 0; })
                      .connections_open,
                  0u);
    }
}

TEST(StandInBehaviour, InterimFloodNeverEndsUntilTheClientLeaves) {
    static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
    StandIn node({"--on", "paas=interim-flood"});
    RawConnection raw(node.port());
    ASSERT_TRUE(raw.send(raw_post(PAAS_PATH, PAAS_BODY)));
    // More than a few batches of 64, and every byte of them a "100 Continue".
    std::string received;
    const auto deadline = Clock::now() + 10s;
    // One interim head is 25 bytes, so the loop collects at least 7500. The flood has no end of
    // its own, and this amount is where the test stops reading.
    while (received.size() < 300 * CONTINUE.size() && !raw.peer_closed && Clock::now() < deadline) {
        received += raw.receive_some(100ms);
    }
    ASSERT_GE(received.size(), 300 * CONTINUE.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        // The index wraps every 25 bytes, so byte 25 must again be the "H" of a new head. A last
        // copy cut off in the middle is still compared correctly. ASSERT stops at the first wrong
        // byte instead of reporting thousands.
        ASSERT_EQ(received[i], CONTINUE[i % CONTINUE.size()]) << "at byte " << i;
    }
    EXPECT_FALSE(raw.peer_closed);
    raw.close();
    // The request counts as hung although many bytes were sent, because none of them was a final
    // answer. The wait covers the time the node needs to notice the close.
    const StandInStats stats = node.wait_for_stats(
        [](const StandInStats& s) { return s.hung == 1 && s.connections_open == 0; });
    EXPECT_EQ(stats.hung, 1u);
    EXPECT_EQ(stats.connections_open, 0u);
    EXPECT_EQ(stats.in_flight, 0u);
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].outcome, "hung");
    // Interim heads do not set the logged status, so it stays empty for a request that never got a
    // final one.
    EXPECT_FALSE(requests[0].status);
}

}  // namespace
}  // namespace tps::test
