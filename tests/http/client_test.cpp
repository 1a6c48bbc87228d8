// The HTTP client against misbehaving nodes on loopback: redirects, endless bodies,
// time-outs, dead connections, proxies and many requests at once.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.hpp"

namespace tps::test {
namespace {

TEST(HttpClientTest, FollowsRedirectsAndJudgesOnlyTheFinalAnswer) {
    for (const char* code : {"301", "302", "303", "307", "308"}) {
        SCOPED_TRACE(code);
        StandIn node({"--on", std::string("faucet=redirect:") + code + ":/__stand_in/ok"});
        const ClientFixture fixture;
        EXPECT_TRUE(fixture.fund(node.base_url(), WALLET_0).ok());
        const auto requests = node.requests();
        ASSERT_EQ(requests.size(), 2U);
        EXPECT_EQ(requests[1].target, "/__stand_in/ok");
        // 307 and 308 keep the POST and its body; the others turn into a GET without one.
        const bool keeps_post = std::string(code) == "307" || std::string(code) == "308";
        EXPECT_EQ(requests[1].method, keeps_post ? "POST" : "GET");
        EXPECT_EQ(requests[1].body, keeps_post ? requests[0].body : "");
    }
}

TEST(HttpClientTest, ARedirectLoopEndsAfterTenRedirectsAsATransportError) {
    StandIn node({"--on", "transactions=redirect-self:307"});
    const ClientFixture fixture;
    const auto outcome = fixture.transaction(node.base_url(), WALLET_0, WALLET_1);
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().message.find("error sending request"), std::string::npos);
    ASSERT_EQ(outcome.error().causes.size(), 1U);
    EXPECT_NE(outcome.error().causes[0].find("redirects"), std::string::npos)
        << outcome.error().causes[0];
    EXPECT_EQ(node.stats().requests.transactions, 11U);  // the first, then ten followed
}

TEST(HttpClientTest, AnEndlessBodyIsJudgedAtItsHeadAndHoldsNothing) {
    StandIn node({"--on", "mixer=endless-body"});
    const ClientFixture fixture;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        const auto outcome = fixture.mixing(node.base_url(), WALLET_0, WALLET_1);
        ASSERT_TRUE(outcome.ok());
        EXPECT_LT(millis(outcome.value()), 1000.0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The client lets go of those connections soon after; none stays open for long.
    const auto stats = node.wait_for_stats(
        [](const StandInStats& s) { return s.connections_open == 0; }, std::chrono::seconds(5));
    EXPECT_EQ(stats.connections_open, 0U);
}

TEST(HttpClientTest, SmallBodiesKeepTheConnectionLargeOnesCostIt) {
    StandIn node({"--on", "faucet=body:2000", "--on", "paas=body:1000000"});
    const ClientFixture fixture;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(fixture.fund(node.base_url(), WALLET_0).ok());
    }
    EXPECT_EQ(node.stats().connections_accepted, 1U);
    for (int i = 0; i < 3; ++i) {
        const auto outcome = fixture.paas_key(node.base_url(), WALLET_0);
        ASSERT_TRUE(outcome.ok());
    }
    // The first reuses the pooled connection; each one's body closes its connection, so the
    // next opens a new one.
    EXPECT_EQ(node.stats().connections_accepted, 3U);
}

TEST(HttpClientTest, ANodeThatNeverAnswersTimesOut) {
    StandIn node({"--on", "transactions=hang"});
    const ClientFixture fixture({}, std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = fixture.transaction(node.base_url(), WALLET_0, WALLET_1);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(outcome.ok());
    ASSERT_EQ(outcome.error().causes.size(), 1U);
    EXPECT_NE(outcome.error().causes[0].find("timed out"), std::string::npos)
        << outcome.error().causes[0];
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(HttpClientTest, StoppingTheLoopEndsRequestsStillUnderWay) {
    StandIn node({"--on", "faucet=hang"});
    const ClientFixture fixture;
    auto promise = std::make_shared<std::promise<Result<HttpHead>>>();
    auto answer = promise->get_future();
    post_json(fixture.client, node.base_url() + "/api/v1/faucet", faucet_body(),
              [promise](Result<HttpHead> head) { promise->set_value(std::move(head)); });
    node.wait_for_stats([](const StandInStats& s) { return s.in_flight == 1; });
    fixture.loop->stop();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(answer.get().ok());
}

TEST(HttpClientTest, MalformedAnswersAndClosedConnectionsAreTransportErrors) {
    StandIn node({"--on", "mixer=malformed", "--on", "paas=close"});
    const ClientFixture fixture;
    EXPECT_FALSE(fixture.mixing(node.base_url(), WALLET_0, WALLET_1).ok());
    EXPECT_FALSE(fixture.paas_key(node.base_url(), WALLET_0).ok());
}

TEST(HttpClientTest, ARequestIsNeverSentTwiceWhenAReusedConnectionDies) {
    // The faucet opens a connection that stays in the pool; the transaction reuses it and
    // the node closes it after reading the request without answering. The client must not
    // send the transaction again on a new connection.
    StandIn node({"--on", "transactions=close"});
    const ClientFixture fixture;
    ASSERT_TRUE(fixture.fund(node.base_url(), WALLET_0).ok());
    const auto outcome = fixture.transaction(node.base_url(), WALLET_0, WALLET_1);
    EXPECT_FALSE(outcome.ok());
    ASSERT_TRUE(fixture.fund(node.base_url(), WALLET_0).ok());
    const auto stats = node.stats();
    EXPECT_EQ(stats.requests.transactions, 1U);
    EXPECT_EQ(stats.requests.faucet, 2U);
}

TEST(HttpClientTest, ProxyVariablesChooseWhereRequestsGo) {
    StandIn node;
    StandIn proxy;
    const auto proxy_url = proxy.base_url();
    struct Case {
        const char* label;
        Environment environment;
        bool through_proxy;
    };
    const std::vector<Case> cases = {
        {"none", {}, false},
        {"http_proxy", {{"http_proxy", proxy_url}}, true},
        {"ALL_PROXY", {{"ALL_PROXY", proxy_url}}, true},
        {"https_only", {{"HTTPS_PROXY", proxy_url}}, false},
        {"no_proxy_address", {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "127.0.0.1"}}, false},
        {"no_proxy_other", {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "example.com"}}, true},
        {"cgi", {{"HTTP_PROXY", proxy_url}, {"REQUEST_METHOD", "GET"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto node_before = node.stats().requests_total;
        const auto proxy_before = proxy.stats().requests_total;
        const ClientFixture fixture(c.environment);
        (void)fixture.fund(node.base_url(), WALLET_0);
        EXPECT_EQ(node.stats().requests_total - node_before, c.through_proxy ? 0U : 1U);
        EXPECT_EQ(proxy.stats().requests_total - proxy_before, c.through_proxy ? 1U : 0U);
    }
    // Through a proxy the request names the node's whole address.
    const auto proxied = proxy.requests();
    ASSERT_FALSE(proxied.empty());
    EXPECT_EQ(proxied.front().target, node.base_url() + "/api/v1/faucet");
}

TEST(HttpClientTest, ManyThreadsShareOneClient) {
    StandIn node({"--on", "all=delay:5-20"});
    const ClientFixture fixture;
    std::atomic<int> succeeded{0};
    std::vector<std::thread> senders;
    senders.reserve(8);
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([&] {
            std::vector<std::future<Result<HttpHead>>> answers;
            for (int i = 0; i < 50; ++i) {
                auto promise = std::make_shared<std::promise<Result<HttpHead>>>();
                answers.push_back(promise->get_future());
                post_json(
                    fixture.client, node.base_url() + "/api/v1/faucet", faucet_body(),
                    [promise](Result<HttpHead> head) { promise->set_value(std::move(head)); });
            }
            for (auto& answer : answers) {
                auto head = answer.get();
                if (head.ok() && head.value().status == 200) {
                    ++succeeded;
                }
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(succeeded.load(), 400);
    EXPECT_LE(node.stats().in_flight_peak, 400U);
    EXPECT_EQ(connections_opened(*fixture.client), node.stats().connections_accepted);
}

TEST(HttpClientTest, IdleConnectionsAreKeptForTheNextBurst) {
    StandIn node({"--on", "all=delay:20"});
    const ClientFixture fixture;
    for (int burst = 0; burst < 2; ++burst) {
        for (const auto& outcome : fixture.post_all(node.base_url() + "/api/v1/faucet", 200)) {
            ASSERT_TRUE(outcome.ok());
        }
    }
    // Had the pool let go of the first burst's connections, the second would have opened
    // up to 200 more. It may open a few when the first burst had fewer in flight at once.
    EXPECT_LE(node.stats().connections_accepted, 200U);
}

}  // namespace
}  // namespace tps::test

namespace tps::test {
namespace {

using Names = std::vector<std::string>;

Names header_names(const LoggedRequest& request) {
    Names names;
    for (const auto& [name, value] : request.headers) {
        names.push_back(name);
    }
    return names;
}

// Exactly these, in this order, in one write with the body: no User-Agent, no Expect, and no
// Proxy-Connection on the way through a proxy. A POST turned into a GET by a 303 loses its
// body and the headers that describe it.
TEST(HttpClientTest, EveryRequestCarriesExactlyItsOwnHeaders) {
    StandIn node({"--on", "faucet=redirect:303:/__stand_in/ok"});
    StandIn proxy;
    const ClientFixture direct;
    ASSERT_TRUE(direct.transaction(node.base_url(), WALLET_0, WALLET_1).ok());
    ASSERT_TRUE(direct.fund(node.base_url(), WALLET_0).ok());
    const ClientFixture proxied({{"HTTP_PROXY", proxy.base_url()}});
    ASSERT_TRUE(proxied.transaction(node.base_url(), WALLET_0, WALLET_1).ok());

    const auto at_node = node.requests();
    ASSERT_EQ(at_node.size(), 3U);
    const auto through_proxy = proxy.requests();
    ASSERT_EQ(through_proxy.size(), 1U);
    const Names post = {"Host", "Accept", "Content-Type", "Content-Length"};
    for (const auto& request : {at_node[0], at_node[1], through_proxy[0]}) {
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.version, "1.1");
        EXPECT_EQ(header_names(request), post);
        EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(node.port()));
        EXPECT_EQ(request.header("Accept"), "*/*");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
    }
    EXPECT_EQ(through_proxy[0].target, node.base_url() + "/api/v1/transactions/send");
    // Credentials in an http proxy's URL are for the proxy, in the one header it reads.
    const ClientFixture with_credentials(
        {{"HTTP_PROXY", "http://user:s%40cret@127.0.0.1:" + std::to_string(proxy.port())}});
    ASSERT_TRUE(with_credentials.transaction(node.base_url(), WALLET_0, WALLET_1).ok());
    const auto authorised = proxy.requests().back();
    EXPECT_EQ(header_names(authorised),
              (Names{"Host", "Accept", "Content-Type", "Content-Length", "Proxy-Authorization"}));
    EXPECT_EQ(authorised.header("Proxy-Authorization"), "Basic dXNlcjpzQGNyZXQ=");  // user:s@cret
    EXPECT_EQ(at_node[2].method, "GET");
    EXPECT_EQ(header_names(at_node[2]), (Names{"Host", "Accept"}));
}

// A proxy variable that cannot work stops the run before it starts, naming the variable,
// instead of failing every request unseen.
TEST(HttpClientTest, ProxyVariablesThatCannotWorkStopTheBuild) {
    struct Case {
        const char* variable;
        const char* value;
        const char* why;  // part of the last cause; nullptr: the client builds
    };
    const Case cases[] = {
        {"HTTP_PROXY", "garbage", "expected [scheme://]host:port"},
        {"http_proxy", "ftp://proxy.test:21", "unsupported proxy scheme \"ftp\""},
        {"HTTPS_PROXY", "https://proxy.test:443", "unsupported proxy scheme \"https\""},
        {"ALL_PROXY", "socks4://proxy.test:1080", "unsupported proxy scheme \"socks4\""},
        {"HTTP_PROXY", "http://proxy.test:99999", "invalid port"},
        {"HTTP_PROXY", "http://:3128", "no host"},
        {"HTTP_PROXY", "http://[::1", "not a URL"},
        {"ALL_PROXY", "socks5://user:secret@proxy.test:1080", "user name"},
        {"HTTP_PROXY", "http://user:secret@proxy.test:99999", "invalid port"},
        {"HTTP_PROXY", "proxy.test:3128", nullptr},
        {"HTTP_PROXY", "http://user:secret@proxy.test", nullptr},
        {"ALL_PROXY", "socks5h://[::1]:1080", nullptr},
        {"ALL_PROXY", "SOCKS5://127.0.0.1:1080", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        auto loop = EventLoop::start();
        ASSERT_TRUE(loop.ok());
        const auto built =
            build_http_client(*loop.value(), HttpClientSettings{std::chrono::seconds(60), 200, 200},
                              lookup_in({{c.variable, c.value}}));
        if (c.why == nullptr) {
            EXPECT_TRUE(built.ok());
            continue;
        }
        ASSERT_FALSE(built.ok());
        EXPECT_EQ(built.error().message, "failed to build the HTTP client");
        ASSERT_EQ(built.error().causes.size(), 2U);
        EXPECT_NE(built.error().causes[0].find(c.variable), std::string::npos);
        EXPECT_NE(built.error().causes[1].find(c.why), std::string::npos)
            << built.error().causes[1];
        // The report goes to standard error: the userinfo in the value, user name and
        // password alike, is masked there.
        const std::string value = c.value;
        const auto at = value.find("user:secret@");
        const std::string expected_shown =
            at == std::string::npos ? value : value.substr(0, at) + "***@" + value.substr(at + 12);
        EXPECT_NE(built.error().causes[0].find(expected_shown), std::string::npos)
            << built.error().causes[0];
    }
    // Under CGI no variable is used, so none can stop the build.
    auto loop = EventLoop::start();
    ASSERT_TRUE(loop.ok());
    EXPECT_TRUE(build_http_client(*loop.value(),
                                  HttpClientSettings{std::chrono::seconds(60), 200, 200},
                                  lookup_in({{"HTTP_PROXY", "garbage"}, {"REQUEST_METHOD", "GET"}}))
                    .ok());
}

// Each hop of a redirect chain chooses its proxy for its own URL: here the first goes through
// the proxy, which sends the client to a host that NO_PROXY exempts, so the second goes
// direct; then the other way round.
TEST(HttpClientTest, EachRedirectHopChoosesItsOwnProxy) {
    StandIn target;
    const auto exempt = "http://localhost:" + std::to_string(target.port()) + "/__stand_in/ok";
    StandIn proxy({"--on", "faucet=redirect:307:" + exempt});
    {
        const ClientFixture fixture({{"HTTP_PROXY", proxy.base_url()}, {"NO_PROXY", "localhost"}});
        EXPECT_TRUE(fixture.fund("http://127.0.0.1:1", WALLET_0).ok());
        ASSERT_EQ(proxy.requests().size(), 1U);
        EXPECT_EQ(proxy.requests()[0].target, "http://127.0.0.1:1/api/v1/faucet");
        ASSERT_EQ(target.requests().size(), 1U);
        EXPECT_EQ(target.requests()[0].target, "/__stand_in/ok");
    }
    StandIn redirecting({"--on", "faucet=redirect:307:" + exempt});
    {
        const ClientFixture fixture({{"HTTP_PROXY", proxy.base_url()}, {"NO_PROXY", "127.0.0.1"}});
        (void)fixture.fund(redirecting.base_url(), WALLET_0);
        EXPECT_EQ(redirecting.requests().size(), 1U);
        ASSERT_EQ(proxy.requests().size(), 2U);
        EXPECT_EQ(proxy.requests()[1].target, exempt);
        EXPECT_EQ(target.requests().size(), 1U);
    }
}

// A user name and password in a redirect's Location never go on the wire: not in the
// absolute-form target that an http proxy gets.
TEST(HttpClientTest, UserinfoInALocationNeverReachesTheProxy) {
    StandIn proxy({"--on", "faucet=redirect:307:http://user:secret@127.0.0.1:1/__stand_in/ok"});
    const ClientFixture fixture({{"HTTP_PROXY", proxy.base_url()}});
    (void)fixture.fund("http://127.0.0.1:1", WALLET_0);
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].target, "http://127.0.0.1:1/__stand_in/ok");
}

}  // namespace
}  // namespace tps::test

namespace tps::test {
namespace {

// An idle connection past its lifetime is really closed: the node sees it go without any
// further request, and the next request opens a new one.
TEST(HttpClientTest, IdleConnectionsPastTheirLifetimeAreClosed) {
    StandIn node;
    const ClientFixture own(
        HttpClientSettings{std::chrono::seconds(60), 200, 200, std::chrono::milliseconds(200)});
    ASSERT_TRUE(own.post(node.base_url() + "/api/v1/faucet").ok());
    EXPECT_EQ(node.stats().connections_open, 1U);
    const auto closed = node.wait_for_stats(
        [](const StandInStats& s) { return s.connections_open == 0; }, std::chrono::seconds(5));
    EXPECT_EQ(closed.connections_open, 0U);
    ASSERT_TRUE(own.post(node.base_url() + "/api/v1/faucet").ok());
    EXPECT_EQ(node.stats().connections_accepted, 2U);
    EXPECT_EQ(connections_opened(*own.client), 2U);
}

// A request that cannot get a socket fails with a cause that names the limit; the others go
// on, and nothing is left hanging.
TEST(HttpClientTest, ARequestWithoutASocketFailsNamingTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open descriptors (a pipe to probe memory); with none left
    // they report memory they could not read as a fault of the program.
    GTEST_SKIP() << "needs the descriptor limit that the sanitizers' checks use up";
#endif
    StandIn node({"--on", "faucet=delay:200"});
    const ClientFixture own;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for three or four sockets beside what the process holds now: a new descriptor takes
    // the lowest free number, and the limit caps the numbers.
    std::set<int> open_now;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        open_now.insert(std::stoi(entry.path().filename().string()));
    }
    int number = 0;
    for (int free_found = 0; free_found < 3; ++number) {
        free_found += open_now.count(number) == 0 ? 1 : 0;
    }
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(number);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto outcomes = own.post_all(node.base_url() + "/api/v1/faucet", 20);
    setrlimit(RLIMIT_NOFILE, &saved);
    int succeeded = 0;
    int failed = 0;
    for (const auto& head : outcomes) {
        if (head.ok()) {
            ++succeeded;
            continue;
        }
        ++failed;
        ASSERT_EQ(head.error().causes.size(), 1U);
        EXPECT_NE(head.error().causes[0].find("may open at most " +
                                              std::to_string(lowered.rlim_cur) + " descriptors"),
                  std::string::npos)
            << head.error().causes[0];
    }
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace tps::test

namespace tps::test {
namespace {

// A server that answers each connection's first request and closes the connection a moment
// later, without saying so in the answer: what a node with a short keep-alive does.
struct ForgetfulServer {
    ForgetfulServer() : acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread = std::thread([this] {
            for (int i = 0; i < 2; ++i) {
                boost::asio::ip::tcp::socket socket(context);
                boost::system::error_code error;
                acceptor.accept(socket, error);
                if (error) {
                    return;
                }
                ++accepted;
                std::array<char, 4096> request{};
                (void)socket.read_some(boost::asio::buffer(request), error);
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                boost::asio::write(socket, boost::asio::buffer(answer), error);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ForgetfulServer(const ForgetfulServer&) = delete;
    ForgetfulServer& operator=(const ForgetfulServer&) = delete;
    ~ForgetfulServer() {
        acceptor.close();
        thread.join();
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) +
               "/api/v1/faucet";
    }
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor;
    std::atomic<int> accepted{0};
    std::thread thread;
};

// A pooled connection that the node closed while it sat idle is not used for the next
// request (which would then fail, or be lost): the client notices and opens a new one.
TEST(HttpClientTest, AnIdleConnectionTheNodeClosedIsNotReused) {
    ForgetfulServer server;
    const ClientFixture fixture;
    ASSERT_TRUE(wait_for<HttpHead>([&](HttpCompletion done) {
                    post_json(fixture.client, server.url(), faucet_body(), std::move(done));
                }).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const auto second = fixture.post(server.url());
    ASSERT_TRUE(second.ok()) << second.error().causes.front();
    EXPECT_EQ(second.value().status, 200);
    EXPECT_EQ(server.accepted.load(), 2);
}

}  // namespace
}  // namespace tps::test

namespace tps::test {
namespace {

// How the client takes answers that are not quite HTTP/1.1, or not final, or not redirects:
// judged at the head, strictly, and never counted as a success when the head is not sound.
TEST(HttpClientTest, AnswersAreJudgedStrictlyAtTheirFinalHead) {
    struct Case {
        const char* rules;   // for the faucet
        int status;          // the final status; 0 for a transport error
        const char* cause;   // part of the transport error's cause
        std::uint64_t sent;  // requests the node saw
    };
    const Case cases[] = {
        {"cut-head", 0, "closed before the answer's head was complete", 1},
        {"raw-head:http2", 0, "invalid answer", 1},
        {"raw-head:bad-status", 0, "invalid answer", 1},
        {"raw-head:conflicting-length", 0, "invalid answer", 1},
        {"raw-head:bad-length", 0, "invalid answer", 1},
        {"raw-head:huge-head", 0, "invalid answer", 1},
        {"final-101", 101, "", 1},
        {"interim:103", 200, "", 1},
        {"interim:100/102/103", 200, "", 1},
        {"redirect:300:/__stand_in/ok", 300, "", 1},
        {"redirect:304:/__stand_in/ok", 304, "", 1},
        {"redirect:305:/__stand_in/ok", 305, "", 1},
        {"redirect:306:/__stand_in/ok", 306, "", 1},
        {"redirect:399:/__stand_in/ok", 399, "", 1},
        {"redirect:307:ftp://127.0.0.1:1/x", 0, "unsupported scheme", 1},
        {"redirect:302:mailto:someone@example.com", 0, "unsupported scheme", 1},
        {"redirect-endless:308:/__stand_in/ok", 200, "", 2},
        {"slow-body:2000", 200, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        StandIn node({"--on", std::string("faucet=") + c.rules});
        const ClientFixture fixture;
        const auto start = std::chrono::steady_clock::now();
        const auto head = fixture.post(node.base_url() + "/api/v1/faucet");
        // Nothing after a head can hold the outcome: not a body, not a connection left open.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        if (c.status == 0) {
            ASSERT_FALSE(head.ok());
            ASSERT_EQ(head.error().causes.size(), 1U);
            EXPECT_NE(head.error().causes[0].find(c.cause), std::string::npos)
                << head.error().causes[0];
        } else {
            ASSERT_TRUE(head.ok()) << head.error().causes.front();
            EXPECT_EQ(head.value().status, c.status);
        }
        EXPECT_EQ(node.stats().requests_total, c.sent);
    }
}

// Bodies that arrive slowly cost their connections, and connections still swallowing a body
// are closed before new ones open: two bursts of 200 never make the node hold more than 200 of
// the client's connections, plus those being closed (the node handles a close and a new
// connection that reach it together in either order) and one that reads the counters. Were
// the old ones left to drain, the node would hold up to 400.
TEST(HttpClientTest, SlowBodiesNeverPushOpenConnectionsBeyondABurst) {
    // Bodies that take a second: the second burst starts while the first one's are still coming,
    // however slowly the client starts its requests (under a sanitizer, beside other tests).
    StandIn node({"--on", "faucet=slow-body:1000"});
    const ClientFixture fixture;
    for (int burst = 0; burst < 2; ++burst) {
        for (const auto& outcome : fixture.post_all(node.base_url() + "/api/v1/faucet", 200)) {
            ASSERT_TRUE(outcome.ok());
        }
    }
    EXPECT_LE(node.stats().connections_open_peak, 200U + 20U + 1U);
    EXPECT_GT(node.stats().connections_accepted, 200U);  // the slow bodies did cost connections
}

}  // namespace
}  // namespace tps::test
