// The client against nodes that do what real nodes do to idle keep-alive connections (close
// them, reset them, write on them) and against answers whose bodies cannot be read: no
// request is lost to a connection that had already ended, none is answered by another's
// answer, and nothing holds the run.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.hpp"
#include "support/scripted_server.hpp"
#include "support/stand_in.hpp"

namespace tps::test {
namespace {

using std::chrono::milliseconds;

std::string cause_of(const Result<HttpHead>& head) {
    return head.ok() || head.error().causes.empty() ? "" : head.error().causes.front();
}

TEST(ConnectionReuseTest, AnIdleConnectionTheNodeEndedOrWroteOnIsNeverTaken) {
    struct Case {
        const char* name;
        WhenIdle when_idle;
        milliseconds idle_after;  // how long the node lets a connection sit idle first
        milliseconds pause;       // between one answer and the next request
    };
    const Case cases[] = {
        {"closed after 30 ms", WhenIdle::close, milliseconds(30), milliseconds(80)},
        {"reset after 30 ms", WhenIdle::reset, milliseconds(30), milliseconds(80)},
        {"stray answer after 30 ms", WhenIdle::stray, milliseconds(30), milliseconds(80)},
        {"closed right behind the answer", WhenIdle::close, milliseconds(0), milliseconds(20)},
        {"reset right behind the answer", WhenIdle::reset, milliseconds(0), milliseconds(20)},
    };
    constexpr int REQUESTS = 6;
    // Every real answer is 30 ms late and a stray one is not: an answer that came sooner
    // would be one the request never got.
    constexpr milliseconds NODE_DELAY{30};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({&ok_answer, NODE_DELAY, c.when_idle, c.idle_after});
        const ClientFixture fixture;
        for (int i = 0; i < REQUESTS; ++i) {
            const auto start = MonotonicClock::now();
            const auto head = fixture.post(server.url());
            ASSERT_TRUE(head.ok()) << "request " << i << ": " << cause_of(head);
            EXPECT_EQ(head.value().status, 200);
            EXPECT_GE(head.value().arrived - start, NODE_DELAY);
            std::this_thread::sleep_for(c.pause);
        }
        EXPECT_EQ(server.requests.load(), static_cast<std::uint64_t>(REQUESTS));
        // A connection the node ended is replaced; one it left alone is reused throughout.
        EXPECT_GT(server.connections.load(), 1U);
    }
}

TEST(ConnectionReuseTest, AHealthyIdleConnectionIsReusedThroughout) {
    ScriptedServer server({&ok_answer, milliseconds(0), WhenIdle::stay, milliseconds(0)});
    const ClientFixture fixture;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(fixture.post(server.url()).ok());
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(server.connections.load(), 1U);
}

// An answer that arrives all at once but takes several of the client's reads (a long head, a
// body behind it) is read to its end, though the socket reports its arrival only once: no
// byte is left waiting for a readiness that never comes, none is taken for the next answer,
// and the connection is kept. Each request ends well within the fixture's time-out.
TEST(ConnectionReuseTest, AnAnswerLongerThanOneReadIsReadWhole) {
    const std::string pad(std::size_t{7} * 1024, 'p');
    const std::string body(std::size_t{5} * 1024, 'b');
    struct Case {
        const char* name;
        std::string answer;  // all of it in one write
    };
    const Case cases[] = {
        {"a head of four reads",
         "HTTP/1.1 200 OK\r\nX-Pad: " + pad + "\r\nContent-Length: 0\r\n\r\n"},
        {"a body of three reads behind a short head",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
        {"both", "HTTP/1.1 200 OK\r\nX-Pad: " + pad +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({[answer = c.answer](std::uint64_t) { return answer; },
                               milliseconds(0), WhenIdle::stay, milliseconds(0)});
        const ClientFixture fixture;
        for (int i = 0; i < 4; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto head = fixture.post(server.url());
            ASSERT_TRUE(head.ok()) << "request " << i << ": " << cause_of(head);
            EXPECT_EQ(head.value().status, 200);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        }
        EXPECT_EQ(server.connections.load(), 1U);
    }
}

// A request goes out whole and in order whatever its size: one that fits the piece a request
// is gathered into, one beyond it (written as a list of pieces), and one more than the socket
// takes at once (the rest written as the socket drains). Each twice, on one kept connection.
TEST(ConnectionReuseTest, ARequestOfAnySizeGoesOutWhole) {
    ScriptedServer server({&ok_answer, milliseconds(0), WhenIdle::stay, milliseconds(0)});
    const ClientFixture fixture;
    const auto body_of = [](std::size_t size) {
        std::string body(size, ' ');
        for (std::size_t i = 0; i < size; ++i) {
            body[i] = static_cast<char>('a' + (i * 7 + size) % 26);
        }
        return body;
    };
    const std::size_t sizes[] = {300, std::size_t{6} * 1024, std::size_t{8} << 20U};
    std::vector<std::string> sent;
    for (const std::size_t size : sizes) {
        for (int twice = 0; twice < 2; ++twice) {
            sent.push_back(body_of(size));
            const std::string& body = sent.back();
            const auto head = wait_for<HttpHead>([&](HttpCompletion done) {
                post_json(fixture.client, server.url(), body, std::move(done));
            });
            ASSERT_TRUE(head.ok()) << size << " bytes: " << cause_of(head);
            EXPECT_EQ(head.value().status, 200);
        }
    }
    const std::vector<std::string> received = server.bodies();
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(received[i] == sent[i]) << "request " << i << ": " << received[i].size()
                                            << " bytes arrived of " << sent[i].size();
    }
    EXPECT_EQ(server.connections.load(), 1U);
}

// A body that cannot be read, or that holds a single element larger than the connection's
// buffer, costs its connection and nothing else: the head's verdict stands, the next request
// goes out at once on a new connection, and the loop never spins on a buffer it cannot use.
TEST(ConnectionReuseTest, ABodyTheClientCannotReadCostsOnlyItsConnection) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string huge(std::size_t{200} * 1024, 'x');
    struct Case {
        const char* name;
        std::string first_answer;  // all of it in one write
    };
    const Case cases[] = {
        {"a chunk-size line longer than any buffer",
         chunked + "5;ext=" + huge + "\r\nhello\r\n0\r\n\r\n"},
        {"a trailer longer than any buffer",
         chunked + "5\r\nhello\r\n0\r\nX-Trailer: " + huge + "\r\n\r\n"},
        {"a malformed chunked body glued to its head", chunked + "zz\r\nhello\r\n0\r\n\r\n"},
        {"bytes behind a complete answer",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nHTTP/1.1 299 Stray\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = c.first_answer;
        ScriptedServer server(
            {[first](std::uint64_t number) { return number == 0 ? first : ok_answer(number); },
             milliseconds(0), WhenIdle::stay, milliseconds(0)});
        const ClientFixture fixture;
        for (int i = 0; i < 2; ++i) {
            const auto head = fixture.post(server.url());
            ASSERT_TRUE(head.ok()) << "request " << i << ": " << cause_of(head);
            EXPECT_EQ(head.value().status, 200);
        }
        EXPECT_EQ(server.connections.load(), 2U);
    }
}

// An HTTP/1.0 answer saying both "keep-alive" and "close" ends its connection: the node here
// closes it 50 ms later without reading another request, so a connection kept for reuse would
// lose the next request. Each request gets a connection of its own and its answer.
TEST(ConnectionReuseTest, CloseBesideKeepAliveEndsAnHttp10Connection) {
    StandIn node({"--on", "faucet=mixed-tokens"});
    const ClientFixture fixture;
    constexpr int REQUESTS = 4;
    for (int i = 0; i < REQUESTS; ++i) {
        const auto head = fixture.post(node.base_url() + "/api/v1/faucet");
        ASSERT_TRUE(head.ok()) << "request " << i << ": " << cause_of(head);
        EXPECT_EQ(head.value().status, 200);
    }
    EXPECT_EQ(node.stats().connections_accepted, static_cast<std::uint64_t>(REQUESTS));
}

// A body of one-byte chunks behind 60 KiB extensions, poured in as fast as the client takes
// it: its payload hardly grows, but every byte taken in counts, so the client gives the
// connection up after a bounded intake instead of reading it for as long as it flows. The
// loop stays free for other requests meanwhile.
TEST(ConnectionReuseTest, AFloodOfChunkExtensionsNeverHoldsTheLoop) {
    StandIn node({"--on", "mixer=extension-flood"});
    const ClientFixture fixture;
    // Unhindered, each call takes a few milliseconds; a loop held by the drain took seconds.
    constexpr milliseconds BOUND(250);
    for (int round = 0; round < 3; ++round) {
        const auto flood_start = std::chrono::steady_clock::now();
        const auto flood = fixture.mixing(node.base_url(), WALLET_0, WALLET_1);
        ASSERT_TRUE(flood.ok());
        EXPECT_LT(std::chrono::steady_clock::now() - flood_start, BOUND);
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto latency = fixture.transaction(node.base_url(), WALLET_0, WALLET_1);
            ASSERT_TRUE(latency.ok());
            EXPECT_LT(std::chrono::steady_clock::now() - start, BOUND);
        }
    }
    // The flooded connections are let go of soon; the node then stops writing to them.
    const auto stats = node.wait_for_stats(
        [](const StandInStats& s) { return s.connections_open <= 1; }, std::chrono::seconds(5));
    EXPECT_LE(stats.connections_open, 1U);
}

// Interim answers count against the head limit together: an endless run of them ends as an
// invalid answer at once instead of holding the request (and the loop) until its time-out.
TEST(ConnectionReuseTest, AnEndlessRunOfInterimAnswersIsAnInvalidAnswer) {
    std::string flood;
    for (int i = 0; i < 4000; ++i) {
        flood += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    ScriptedServer server({[flood](std::uint64_t) { return flood; }, milliseconds(0),
                           WhenIdle::stay, milliseconds(0)});
    const ClientFixture fixture;
    const auto start = std::chrono::steady_clock::now();
    const auto head = fixture.post(server.url());
    ASSERT_FALSE(head.ok());
    EXPECT_NE(cause_of(head).find("invalid answer"), std::string::npos) << cause_of(head);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(ConnectionReuseTest, AStatusLineMayLackItsReasonPhraseButNothingElse) {
    struct Case {
        const char* head;
        int status;  // 0: an invalid answer
    };
    const Case cases[] = {
        {"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", 200},
        {"HTTP/1.0 404\r\nContent-Length: 0\r\n\r\n", 404},
        {"HTTP/1.1 201 \r\nContent-Length: 0\r\n\r\n", 201},
        {"HTTP/1.1 20\r\nContent-Length: 0\r\n\r\n", 0},
        {"HTTP/1.1 200OK\r\nContent-Length: 0\r\n\r\n", 0},
        {"HTTP/1.1  200\r\nContent-Length: 0\r\n\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        ScriptedServer server({[answer = std::string(c.head)](std::uint64_t) { return answer; },
                               milliseconds(0), WhenIdle::stay, milliseconds(0)});
        const ClientFixture fixture;
        const auto head = fixture.post(server.url());
        if (c.status == 0) {
            ASSERT_FALSE(head.ok());
            EXPECT_NE(cause_of(head).find("invalid answer"), std::string::npos) << cause_of(head);
        } else {
            ASSERT_TRUE(head.ok()) << cause_of(head);
            EXPECT_EQ(head.value().status, c.status);
        }
    }
}

// A node under two names (a redirect from 127.0.0.1 to localhost) is still one node: the limit
// of idle connections, and the closing of idle ones once that many are open, hold across the
// names together. Kept per name, two bursts would leave 200 idle connections under each.
TEST(ConnectionReuseTest, TheConnectionLimitsHoldAcrossTheNamesOfOneNode) {
    StandIn named;
    StandIn numbered({"--on", "faucet=redirect:307:http://localhost:" +
                                  std::to_string(named.port()) + "/__stand_in/ok"});
    const ClientFixture fixture;
    for (int burst = 0; burst < 2; ++burst) {
        for (const auto& outcome : fixture.post_all(numbered.base_url() + "/api/v1/faucet", 200)) {
            ASSERT_TRUE(outcome.ok()) << cause_of(outcome);
        }
    }
    // Each stats request holds one connection of its own.
    const auto open = named.stats().connections_open + numbered.stats().connections_open;
    EXPECT_LE(open, 200U + 2U);
}

// The idle limit and the open limit are two settings: ten requests at once open ten
// connections (a busy one is never closed to make room), and as many as the idle limit
// allows, whatever the open limit, are kept for the next ten.
TEST(ConnectionReuseTest, TheIdleLimitAloneDecidesHowManyConnectionsAreKept) {
    struct Case {
        std::uint64_t max_idle;
        std::uint64_t max_open;
        std::uint64_t opened_after_two_bursts;
    };
    const Case cases[] = {
        {3, 200, 10 + 7},
        {10, 200, 10},
        {200, 3, 10},
    };
    // Answers late enough that the ten of a burst are all under way together.
    StandIn node({"--on", "faucet=delay:100"});
    for (const auto& c : cases) {
        SCOPED_TRACE("max_idle " + std::to_string(c.max_idle) + ", max_open " +
                     std::to_string(c.max_open));
        const ClientFixture fixture(
            HttpClientSettings{std::chrono::seconds(60), c.max_idle, c.max_open});
        for (int burst = 0; burst < 2; ++burst) {
            for (const auto& outcome : fixture.post_all(node.base_url() + "/api/v1/faucet", 10)) {
                ASSERT_TRUE(outcome.ok()) << cause_of(outcome);
            }
        }
        EXPECT_EQ(connections_opened(*fixture.client), c.opened_after_two_bursts);
    }
}

// A careless Location is read as browsers read it: dot segments removed, a space encoded, a
// tab dropped; the request goes where it points.
TEST(ConnectionReuseTest, ACarelessLocationIsFollowedWhereItPoints) {
    struct Case {
        const char* location;
        const char* target;  // of the request that follows it
    };
    const Case cases[] = {
        {"/a/b/../../ok", "/ok"},
        {"/o k", "/o%20k"},
        {"/o\tk", "/ok"},
        {"../x/./y", "/api/x/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const std::string redirect = std::string("HTTP/1.1 307 Temporary Redirect\r\nLocation: ") +
                                     c.location + "\r\nContent-Length: 0\r\n\r\n";
        ScriptedServer server({[redirect](std::uint64_t number) {
                                   return number == 0 ? redirect : ok_answer(number);
                               },
                               milliseconds(0), WhenIdle::stay, milliseconds(0)});
        const ClientFixture fixture;
        const auto head = fixture.post(server.url());
        ASSERT_TRUE(head.ok()) << cause_of(head);
        const auto targets = server.targets();
        ASSERT_EQ(targets.size(), 2U);
        EXPECT_EQ(targets[1], c.target);
    }
}

// A request handed to a client whose loop has stopped still gets its one completion.
TEST(ConnectionReuseTest, ARequestAfterTheLoopStoppedCompletesAsATransportError) {
    ScriptedServer server({&ok_answer, milliseconds(0), WhenIdle::stay, milliseconds(0)});
    const ClientFixture fixture;
    ASSERT_TRUE(fixture.post(server.url()).ok());
    fixture.loop->stop();
    auto promise = std::make_shared<std::promise<Result<HttpHead>>>();
    auto answer = promise->get_future();
    post_json(fixture.client, server.url(), faucet_body(),
              [promise](Result<HttpHead> head) { promise->set_value(std::move(head)); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto head = answer.get();
    ASSERT_FALSE(head.ok());
    EXPECT_NE(cause_of(head).find("stopped"), std::string::npos) << cause_of(head);
}

// A completion that throws has left its outcome uncounted: the run cannot finish honestly,
// so it stops at once with 101 and says why, instead of hanging or going on.
TEST(ConnectionReuseDeathTest, ACompletionThatThrowsStopsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScriptedServer server({&ok_answer, milliseconds(0), WhenIdle::stay, milliseconds(0)});
    const std::string url = server.url();
    EXPECT_EXIT(
        {
            const ClientFixture fixture;
            post_json(fixture.client, url, faucet_body(),
                      [](const Result<HttpHead>&) { throw std::runtime_error("the count broke"); });
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::exit(0);
        },
        ::testing::ExitedWithCode(101), "Fatal: a request's completion failed: the count broke");
}

}  // namespace
}  // namespace tps::test
