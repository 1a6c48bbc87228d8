// The four operations against the stand-in node on loopback: what the node receives, and how
// its answers are judged.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "api_fixture.hpp"

namespace tps::test {
namespace {

// Runs the operations one after the other, so the recorded requests can be matched by position:
// faucet, transaction, mixing, key. Each call must succeed before the next is made, and the count
// is asserted before the list is indexed.
TEST(OperationsTest, EachOperationSendsItsExactBodyAndHeaders) {
    // Declared before the client, so it is destroyed after it and the node is still there while
    // the client shuts down.
    StandIn node;
    const ClientFixture fixture;
    const auto base = node.base_url();

    ASSERT_TRUE(fixture.fund(base, WALLET_0).ok());
    ASSERT_TRUE(fixture.transaction(base, WALLET_0, WALLET_1).ok());
    ASSERT_TRUE(fixture.mixing(base, WALLET_0, WALLET_1).ok());
    ASSERT_TRUE(fixture.paas_key(base, WALLET_0).ok());

    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[0].target, "/api/v1/faucet");
    EXPECT_EQ(requests[0].body, R"({"address":")" + WALLET_0 + R"("})");
    EXPECT_EQ(requests[1].target, "/api/v1/transactions/send");
    // The send time is not known in advance, so only its shape is checked. The fraction group is
    // optional: a whole second has none, otherwise it has exactly 3, 6 or 9 digits, as in ".120".
    // Because regex_match must cover the entire body, extra keys or trailing bytes fail as well.
    const std::regex transaction(R"(\{"from":")" + WALLET_0 + R"(","to":")" + WALLET_1 +
                                 R"(","amount":0\.001,"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"
                                 R"((\.\d{3}|\.\d{6}|\.\d{9})?\+00:00"\})");
    EXPECT_TRUE(std::regex_match(requests[1].body, transaction)) << requests[1].body;
    EXPECT_EQ(requests[2].target, "/api/v1/mixer/send");
    EXPECT_EQ(requests[2].body, R"({"from_address":")" + WALLET_0 + R"(","to_address":")" +
                                    WALLET_1 + R"(","amount":0.001,"pool_size_target":64})");
    EXPECT_EQ(requests[3].target, "/api/v1/privacy/paas/api-keys/generate");
    EXPECT_EQ(requests[3].body,
              R"({"wallet_address":")" + WALLET_0 + R"(","tier":"free","expires_days":90})");

    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.version, "1.1");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Accept"), "*/*");
        // An empty optional means the header is absent, which is different from a header sent with
        // an empty value.
        EXPECT_EQ(request.header("User-Agent"), std::nullopt);
        EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
        // The port is part of the expected Host value, since the node does not listen on the
        // default HTTP port.
        EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(node.port()));
    }
    // One request at a time over keep-alive: one connection serves them all.
    EXPECT_EQ(node.stats().connections_accepted, 1U);
}

TEST(OperationsTest, StatusesInTheTwoHundredsSucceedOthersAreStatusErrors) {
    struct Case {
        unsigned status;
        const char* error;  // nullptr for success
    };
    const std::vector<Case> cases = {
        {200, nullptr},
        {201, nullptr},
        {204, nullptr},
        {299, nullptr},
        {400, "Transaction failed: 400 Bad Request"},
        {404, "Transaction failed: 404 Not Found"},
        {429, "Transaction failed: 429 Too Many Requests"},
        {500, "Transaction failed: 500 Internal Server Error"},
        {503, "Transaction failed: 503 Service Unavailable"},
        {599, "Transaction failed: 599 <unknown status code>"},
        {300, "Transaction failed: 300 Multiple Choices"},  // a 3xx without Location is final
    };
    // Builds one rule from the table, "transactions=cycle:200/201/204/" and so on, so the node's
    // answers and the expectations cannot drift apart.
    std::string cycle = "transactions=cycle:";
    for (const auto& c : cases) {
        // Comparing addresses finds the last element, which works only because c is a reference
        // into the vector; a copy would never match and would leave a trailing slash.
        cycle += std::to_string(c.status) + (&c == &cases.back() ? "" : "/");
    }
    StandIn node({"--on", cycle});
    const ClientFixture fixture;

    // One request per case in table order keeps answer and case in step. A repeated request would
    // shift the later answers onto the wrong cases.
    for (const auto& c : cases) {
        const auto outcome = fixture.transaction(node.base_url(), WALLET_0, WALLET_1);
        if (c.error == nullptr) {
            EXPECT_TRUE(outcome.ok()) << c.status;
        } else {
            ASSERT_FALSE(outcome.ok()) << c.status;
            EXPECT_EQ(outcome.error().message, c.error);
            // A status error carries its whole story in the message; the transport error further
            // down has a cause as well.
            EXPECT_TRUE(outcome.error().causes.empty());
        }
    }
}

TEST(OperationsTest, EachEndpointHasItsOwnErrorPrefix) {
    // Each endpoint gets a different status, so a mixed-up prefix or a rule applied to the wrong
    // path shows in the message.
    StandIn node({"--on", "faucet=status:503", "--on", "mixer=status:599", "--on",
                  "paas=status:429", "--on", "transactions=status:404"});
    const ClientFixture fixture;
    const auto base = node.base_url();

    const auto funded = fixture.fund(base, WALLET_0);
    ASSERT_FALSE(funded.ok());
    EXPECT_EQ(funded.error().message, "Faucet request failed: 503 Service Unavailable");
    const auto sent = fixture.transaction(base, WALLET_0, WALLET_1);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message, "Transaction failed: 404 Not Found");
    const auto mixed = fixture.mixing(base, WALLET_0, WALLET_1);
    ASSERT_FALSE(mixed.ok());
    EXPECT_EQ(mixed.error().message, "Mixing failed: 599 <unknown status code>");
    const auto key = fixture.paas_key(base, WALLET_0);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message, "PaaS key generation failed: 429 Too Many Requests");
}

TEST(OperationsTest, LatencySpansTheExchangeUpToTheHead) {
    StandIn node({"--on", "paas=delay:80,body:30000"});
    const ClientFixture fixture;
    const auto outcome = fixture.paas_key(node.base_url(), WALLET_0);
    ASSERT_TRUE(outcome.ok());
    // The lower bound is the delay of 80 in the rule above. The upper one is wide, so a slow
    // machine does not fail the test.
    EXPECT_GE(millis(outcome.value()), 80.0);
    EXPECT_LT(millis(outcome.value()), 5000.0);
}

TEST(OperationsTest, NoNodeListeningFailsAtOnceWithATransportError) {
    // A port that was free a moment ago: bind an ephemeral port, then let it go.
    std::uint16_t port = 0;
    {
        StandIn node;
        // The number is copied out because the node is destroyed at the closing brace, and only
        // then does connecting to the port fail.
        port = node.port();
    }
    const ClientFixture fixture;
    const auto base = "http://127.0.0.1:" + std::to_string(port);
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = fixture.transaction(base, WALLET_0, WALLET_1);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message,
              "error sending request for url (" + base + "/api/v1/transactions/send)");
    // The message names the full URL, while the single cause names the address and port that could
    // not be reached. The count is asserted first because the next check indexes the list.
    ASSERT_EQ(outcome.error().causes.size(), 1U);
    EXPECT_NE(
        outcome.error().causes[0].find("could not connect to 127.0.0.1:" + std::to_string(port)),
        std::string::npos)
        << outcome.error().causes[0];
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A second operation on the same client must fail too, so the first failure leaves nothing
    // behind that looks like a connection.
    EXPECT_FALSE(fixture.fund(base, WALLET_0).ok());
}

TEST(OperationsTest, EveryTransactionCarriesItsOwnTimestamp) {
    StandIn node;
    const ClientFixture fixture;
    ASSERT_TRUE(fixture.transaction(node.base_url(), WALLET_0, WALLET_1).ok());
    // The two bodies share wallets and amount, so only the timestamp can tell them apart. The
    // pause moves the clock on; without it, two quick sends could fall on the same instant.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fixture.transaction(node.base_url(), WALLET_0, WALLET_1).ok());
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_NE(requests[0].body, requests[1].body);
}

}  // namespace
}  // namespace tps::test
