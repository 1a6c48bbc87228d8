// Body checks, unknown paths, wrong methods and size limits of the stand-in's default answers.
#include "support/http_client.hpp"
#include "support/raw_connection.hpp"
#include "support/sample_bodies.hpp"
#include "support/stand_in.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tps::test {
namespace {

using namespace samples;

// The tests share one running node, and with it the node's counters. The size test expects exactly
// three 413 answers in them, so a new case here that draws a 413 from this node has to be counted
// there as well.
class StandInValidation : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { node = std::make_unique<StandIn>(); }
    // Ends the node when the suite is over instead of leaving it to the destruction of static
    // objects at exit.
    static void TearDownTestSuite() { node.reset(); }
    static std::unique_ptr<StandIn> node;
};
std::unique_ptr<StandIn> StandInValidation::node;

struct BodyCase {
    // A view that does not own its characters, so the path must outlive the case; the body is
    // owned because many bodies are concatenated from temporaries.
    std::string_view path;
    std::string body;
    unsigned status;
};

// Pairs bodies on either side of each rule. For expires_days, 4294967295 (2^32 - 1) and null pass,
// while 4294967296, 90.5 and a missing field do not; pool_size_target passes at 2^64 - 1 but not
// as 64.0, -1 or "64". Field order is free, as the second transaction shows. The broken addresses
// are one character short, one too long, in upper case, or end in a "g".
std::vector<BodyCase> body_cases() {
    // Copied into strings because the bodies are joined with +, which needs a std::string next to
    // the raw literals.
    const std::string a0(ADDRESS0);
    const std::string a1(ADDRESS1);
    return {
        // As the benchmark sends them.
        {FAUCET_PATH, std::string(FAUCET_BODY), 200},
        {TRANSACTIONS_PATH, std::string(TRANSACTION_BODY), 200},
        {MIXER_PATH, std::string(MIXING_BODY), 200},
        {PAAS_PATH, std::string(PAAS_BODY), 200},
        // Other values of the right types.
        {TRANSACTIONS_PATH,
         R"({"from":")" + a0 + R"(","to":")" + a1 + R"(","amount":1,"timestamp":""})", 200},
        {TRANSACTIONS_PATH,
         R"({"timestamp":"x","amount":-1.5e-7,"to":")" + a1 + R"(","from":")" + a0 + R"("})", 200},
        {MIXER_PATH,
         R"({"from_address":")" + a0 + R"(","to_address":")" + a1 +
             R"(","amount":1.0,"pool_size_target":18446744073709551615})",
         200},
        {PAAS_PATH, R"({"wallet_address":")" + a0 + R"(","tier":"free","expires_days":null})", 200},
        {PAAS_PATH, R"({"wallet_address":")" + a0 + R"(","tier":"","expires_days":4294967295})",
         200},
        {FAUCET_PATH, " \n{ \"address\" : \"" + a0 + "\" }\t", 200},

        // Not a JSON object.
        {FAUCET_PATH, "", 400},
        {FAUCET_PATH, "{", 400},
        {FAUCET_PATH, "[]", 400},
        {FAUCET_PATH, "\"" + a0 + "\"", 400},
        {FAUCET_PATH, R"({"address":")" + a0 + R"("} x)", 400},
        {FAUCET_PATH, R"({"address":")" + a0 + R"(",})", 400},
        // Addresses.
        {FAUCET_PATH, R"({"address":")" + a0.substr(1) + R"("})", 400},
        {FAUCET_PATH, R"({"address":")" + a0 + R"(0"})", 400},
        {FAUCET_PATH, R"({"address":"2D9E1C9C7A33746DAFE611B6D1651E9BBA4F72E9"})", 400},
        {FAUCET_PATH, R"({"address":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72eg"})", 400},
        {FAUCET_PATH, R"({"address":null})", 400},
        {TRANSACTIONS_PATH,
         R"({"from":")" + a0 + R"(","to":"nobody","amount":0.001,"timestamp":"t"})", 400},
        // Missing, unexpected and mistyped fields.
        {FAUCET_PATH, "{}", 400},
        {FAUCET_PATH, R"({"address":")" + a0 + R"(","extra":1})", 400},
        {FAUCET_PATH, R"({"Address":")" + a0 + R"("})", 400},
        {TRANSACTIONS_PATH, R"({"from":")" + a0 + R"(","to":")" + a1 + R"(","amount":0.001})", 400},
        {TRANSACTIONS_PATH,
         R"({"from":")" + a0 + R"(","to":")" + a1 + R"(","amount":"0.001","timestamp":"t"})", 400},
        {TRANSACTIONS_PATH,
         R"({"from":")" + a0 + R"(","to":")" + a1 + R"(","amount":null,"timestamp":"t"})", 400},
        {TRANSACTIONS_PATH,
         R"({"from":")" + a0 + R"(","to":")" + a1 + R"(","amount":0.001,"timestamp":17})", 400},
        {MIXER_PATH,
         R"({"from_address":")" + a0 + R"(","to_address":")" + a1 +
             R"(","amount":0.001,"pool_size_target":64.0})",
         400},
        {MIXER_PATH,
         R"({"from_address":")" + a0 + R"(","to_address":")" + a1 +
             R"(","amount":0.001,"pool_size_target":-1})",
         400},
        {MIXER_PATH,
         R"({"from_address":")" + a0 + R"(","to_address":")" + a1 +
             R"(","amount":0.001,"pool_size_target":"64"})",
         400},
        {MIXER_PATH, std::string(TRANSACTION_BODY), 400},
        {PAAS_PATH, R"({"wallet_address":")" + a0 + R"(","tier":"free","expires_days":90.5})", 400},
        {PAAS_PATH, R"({"wallet_address":")" + a0 + R"(","tier":"free","expires_days":4294967296})",
         400},
        {PAAS_PATH, R"({"wallet_address":")" + a0 + R"(","tier":null,"expires_days":90})", 400},
        {PAAS_PATH, R"({"wallet_address":")" + a0 + R"(","tier":"free"})", 400},
    };
}

TEST_F(StandInValidation, BodiesAreCheckedPerEndpoint) {
    // One connection carries all the cases and is not reopened, so a server that hung up after a
    // 400 would make the next case fail.
    HttpConnection connection(node->port());
    for (const BodyCase& entry : body_cases()) {
        const HttpReply reply = connection.post(entry.path, entry.body);
        // Stops the test here, since a failed exchange leaves no status to compare and a
        // connection that later cases could not rely on.
        ASSERT_TRUE(reply.ok()) << entry.body << ": " << reply.error;
        EXPECT_EQ(reply.status, entry.status) << entry.path << " " << entry.body;
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        // Matched as exact text, so a space after the colon in the answer would fail the check
        // even though the JSON meant the same.
        const std::string expected_status =
            entry.status == 200 ? R"("status":"ok")" : R"("status":"error")";
        EXPECT_NE(reply.body.find(expected_status), std::string::npos) << reply.body;
        EXPECT_TRUE(reply.keep_alive) << "a rejected body must not cost the connection";
    }
}

// Targets are matched whole: a trailing slash, a query or other letter case makes a known path
// unknown and gives 404. A known path with the wrong method gives 405, including a POST to the
// stats path, which takes GET.
TEST_F(StandInValidation, UnknownTargetsAre404AndOtherMethods405) {
    struct Case {
        std::string method;
        std::string target;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"POST", "/api/v1/nothing", 404},
        {"GET", "/", 404},
        {"POST", "/api/v1/faucet/", 404},
        {"POST", "/api/v1/faucet?x=1", 404},
        {"POST", "/API/V1/FAUCET", 404},
        {"GET", "/api/v1/faucet", 405},
        {"PUT", "/api/v1/transactions/send", 405},
        {"DELETE", "/api/v1/mixer/send", 405},
        {"HEAD", "/api/v1/privacy/paas/api-keys/generate", 405},
        {"POST", "/__stand_in/stats", 405},
    };
    for (const Case& entry : cases) {
        HttpRequest request;
        request.method = entry.method;
        request.target = entry.target;
        request.body = entry.method == "POST" ? std::string(FAUCET_BODY) : "";
        // Uses a fresh connection for each case, so no case depends on the previous answer having
        // kept one open.
        const HttpReply reply = http_request(node->port(), request);
        ASSERT_TRUE(reply.ok()) << entry.method << " " << entry.target << ": " << reply.error;
        EXPECT_EQ(reply.status, entry.status) << entry.method << " " << entry.target;
        if (entry.status == 405) {
            // A missing Allow header comes back as std::nullopt, which equals neither string, so
            // its absence fails too.
            EXPECT_EQ(reply.header("Allow"), entry.target == "/__stand_in/stats" ? "GET" : "POST");
        }
    }
}

TEST_F(StandInValidation, BodiesOverTheLimitAre413AndTheLimitItselfIsAccepted) {
    // Whitespace around a valid object keeps it valid, so the size alone decides.
    std::string at_limit(FAUCET_BODY);
    // Pads the body to exactly 65536 bytes. The sample must be shorter than that, or the unsigned
    // subtraction would wrap to a huge count.
    at_limit.append(65536 - at_limit.size(), ' ');
    EXPECT_EQ(http_post(node->port(), FAUCET_PATH, at_limit).status, 200u);

    // One more space makes 65537 bytes, the smallest body over the limit.
    const HttpReply over = http_post(node->port(), FAUCET_PATH, at_limit + " ");
    ASSERT_TRUE(over.ok()) << over.error;
    EXPECT_EQ(over.status, 413u);
    EXPECT_FALSE(over.keep_alive);

    // 1048576 bytes that are not JSON either: a 413 instead of a 400 shows that size is judged
    // before content. The client writes the whole request before it reads, so the refusal must
    // still reach it.
    const HttpReply mebibyte =
        http_post(node->port(), TRANSACTIONS_PATH, std::string(1 << 20, 'x'));
    ASSERT_TRUE(mebibyte.ok()) << mebibyte.error;
    EXPECT_EQ(mebibyte.status, 413u);

    // A chunked body has no length up front: the limit applies while it is read.
    RawConnection raw(node->port());
    ASSERT_TRUE(
        raw.send("POST /api/v1/faucet HTTP/1.1\r\nHost: x\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n"));
    // Each chunk carries 0x8000 = 32768 bytes of data: two reach 65536, exactly the limit, and the
    // third goes past it. The closing zero-length chunk is never sent, so the answer has to come
    // before the body ends.
    const std::string chunk = "8000\r\n" + std::string(0x8000, ' ') + "\r\n";
    // The server may hang up while chunks are still being sent; a failed send just ends the loop,
    // and the answer is read afterwards.
    for (int i = 0; i < 3 && raw.send(chunk); ++i) {
    }
    const std::string answer = raw.receive_until_closed(5s);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer.substr(0, 80);
    raw.close();

    // The raw connection is closed first, as it would otherwise count as open and the wait could
    // not succeed.
    const StandInStats stats =
        node->wait_for_stats([](const StandInStats& s) { return s.connections_open == 0; });
    EXPECT_EQ(stats.connections_open, 0u);
    // One each for the body one byte over, the mebibyte and the chunked body.
    EXPECT_EQ(stats.answers(413), 3u);
}

}  // namespace
}  // namespace tps::test
