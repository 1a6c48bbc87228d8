// Garbage, abrupt disconnects and many connections: nothing leaks and the node keeps answering.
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

// Serves both as the predicate for wait_for_stats and as a plain check. Both counts are needed,
// because an idle connection can be open with no request in flight.
bool settled(const StandInStats& stats) {
    return stats.connections_open == 0 && stats.in_flight == 0;
}

// Sends a normal request on a new connection after the abuse. It expects 200, so a test that calls
// it must not set a rule for the faucet endpoint.
void expect_still_answering(const StandIn& node) {
    const HttpReply reply = http_post(node.port(), FAUCET_PATH, FAUCET_BODY);
    EXPECT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.status, 200u);
}

TEST(StandInRobustness, GarbageIsAnsweredWithAnErrorAndClosed) {
    struct Case {
        std::string name;
        std::string bytes;
        // Ends with a space, so that the whole status code is matched.
        std::string answer_prefix;
    };
    // The binary case passes its length, 5 bytes plus two CRLF pairs making 9, because it starts
    // with a NUL, at which a string built from the bare literal would end. The oversized head is
    // the one case that expects 431 instead of 400.
    const std::vector<Case> cases = {
        {"words", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 "},
        {"binary", std::string("\x00\x01\x02\xff\xfe\r\n\r\n", 9), "HTTP/1.1 400 "},
        {"bad version", "GET / HTTP/9.9\r\n\r\n", "HTTP/1.1 400 "},
        {"bad content length", "POST /api/v1/faucet HTTP/1.1\r\nContent-Length: x\r\n\r\n",
         "HTTP/1.1 400 "},
        {"two content lengths",
         "POST /api/v1/faucet HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         "HTTP/1.1 400 "},
        {"bad chunk", "POST /api/v1/faucet HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400 "},
        {"huge head", "GET / HTTP/1.1\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 "},
    };
    StandIn node;
    for (const Case& entry : cases) {
        RawConnection raw(node.port());
        raw.send(entry.bytes);
        const std::string answer = raw.receive_until_closed(5s);
        // Tells a real close by the node from a receive that merely ran out of its five seconds.
        EXPECT_TRUE(raw.peer_closed) << entry.name;
        // rfind with position 0 can match only at the start, so this is a "starts with" test.
        EXPECT_EQ(answer.rfind(entry.answer_prefix, 0), 0u) << entry.name << ": " << answer;
    }
    const StandInStats stats = node.wait_for_stats(settled);
    // Input that never becomes a valid request counts as a parse error, seven here, and leaves
    // requests_total at zero.
    EXPECT_EQ(stats.parse_errors, cases.size());
    EXPECT_EQ(stats.requests_total, 0u);
    EXPECT_EQ(stats.connections_open, 0u);
    expect_still_answering(node);
}

TEST(StandInRobustness, AbruptDisconnectsLeaveNothingOpen) {
    // The delay keeps the mixer answer pending while its client resets the connection.
    StandIn node({"--on", "mixer=delay:200"});
    const std::string full = "POST /api/v1/faucet HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                             std::to_string(FAUCET_BODY.size()) + "\r\n\r\n" +
                             std::string(FAUCET_BODY);
    const std::string delayed = "POST /api/v1/mixer/send HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                std::to_string(MIXING_BODY.size()) + "\r\n\r\n" +
                                std::string(MIXING_BODY);
    for (int round = 0; round < 20; ++round) {
        {
            // The inner scope destroys the connection at once, before a byte is sent.
            RawConnection silent(node.port());  // connects and leaves
        }
        RawConnection half_head(node.port());
        // The first 20 bytes are "POST /api/v1/faucet ", so the head breaks off just before the
        // HTTP version.
        half_head.send(full.substr(0, 20));
        half_head.reset();

        RawConnection half_body(node.port());
        // The head is complete but the body stops five bytes short of its Content-Length, so the
        // node is left waiting for the rest.
        half_body.send(full.substr(0, full.size() - 5));
        half_body.close();

        RawConnection waiting(node.port());  // leaves while its answer is delayed
        waiting.send(delayed);
        waiting.reset();

        RawConnection pipelined(node.port());  // two requests, reads nothing, resets
        pipelined.send(full + full);
        pipelined.reset();
    }
    const StandInStats stats = node.wait_for_stats(settled);
    EXPECT_EQ(stats.connections_open, 0u);
    EXPECT_EQ(stats.in_flight, 0u);
    // Five connections in each of 20 rounds; those that never sent a full request, or anything at
    // all, count as accepted too.
    EXPECT_EQ(stats.connections_accepted, 100u);
    expect_still_answering(node);
}

TEST(StandInRobustness, AThousandConnectionsAtOnce) {
    StandIn node;
    constexpr int COUNT = 1000;
    std::vector<RawConnection> connections;
    connections.reserve(COUNT);
    const std::string request = "POST /api/v1/faucet HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                std::to_string(FAUCET_BODY.size()) + "\r\n\r\n" +
                                std::string(FAUCET_BODY);
    // Every request is sent before any reply is read, which keeps all the connections open at the
    // same time.
    for (int i = 0; i < COUNT; ++i) {
        connections.emplace_back(node.port());
        ASSERT_TRUE(connections.back().send(request)) << i;
    }
    int answered = 0;
    for (RawConnection& connection : connections) {
        // Adds one for a reply that begins with the full 200 status line; a missing or different
        // reply adds nothing and shows up in the total.
        answered += connection.receive_some(10s).rfind("HTTP/1.1 200 OK\r\n", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(answered, COUNT);
    // No wait is needed: a connection that has delivered its reply has been accepted, and the ones
    // held in the vector are still open.
    const StandInStats open = node.stats();
    EXPECT_EQ(open.connections_open, static_cast<std::uint64_t>(COUNT));
    EXPECT_EQ(open.connections_accepted, static_cast<std::uint64_t>(COUNT));
    connections.clear();
    EXPECT_TRUE(settled(node.wait_for_stats(settled)));
}

}  // namespace
}  // namespace tps::test
