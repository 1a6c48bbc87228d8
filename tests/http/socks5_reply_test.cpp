// What a SOCKS5 proxy answers while a tunnel is opened, judged from its bytes alone.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "http/socks5_reply.hpp"

namespace tps {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The texts here are compared whole, not searched for as substrings, so rewording a message on
// either side fails these tests.
constexpr const char* NO_AUTHENTICATION_REFUSED =
    "the SOCKS5 proxy does not accept a client without authentication";
// Expected when byte 0 of the connection reply is not 5. A greeting answer with a wrong version
// gets NO_AUTHENTICATION_REFUSED instead.
constexpr const char* NOT_SOCKS5 = "the proxy did not answer as a SOCKS5 proxy";
// A prefix, not a whole message: the trailing colon and space let a reason or "reply code 9" be
// appended directly.
constexpr const char* REFUSED = "the SOCKS5 proxy refused the connection: ";
constexpr const char* UNKNOWN_ADDRESS_TYPE = "the SOCKS5 proxy's reply has an unknown address type";
constexpr const char* CUT_SHORT = "the SOCKS5 proxy's reply is cut short";
constexpr const char* TOO_LONG = "the SOCKS5 proxy's reply is longer than its address";

TEST(Socks5Reply, GreetingAnswer) {
    struct Case {
        const char* what;
        std::array<std::uint8_t, 2> answer;
        const char* failure;
    };
    // Only the pair 5, 0 passes, and an empty string stands for success. {4, 0} fails although its
    // method byte is 0, so both bytes must be checked.
    const Case cases[] = {
        {"no authentication accepted", {5, 0}, ""},
        {"user name and password asked for", {5, 2}, NO_AUTHENTICATION_REFUSED},
        {"no acceptable method", {5, 0xFF}, NO_AUTHENTICATION_REFUSED},
        {"SOCKS4 version", {4, 0}, NO_AUTHENTICATION_REFUSED},
        {"an HTTP server's first bytes", {'H', 'T'}, NO_AUTHENTICATION_REFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(socks5_greeting_failure(c.answer), c.failure);
    }
}

// The head of the reply decides how many bytes follow, so a wrong count would leave bytes of
// the reply in front of the answer, or wait for bytes that never come.
TEST(Socks5Reply, HeadSaysHowMuchFollowsOrWhyItFailed) {
    struct Case {
        const char* what;
        std::array<std::uint8_t, 5> head;
        // Bytes still to be read after these five; 0 in each failing case.
        std::size_t rest;
        std::string failure;
    };
    // The fifth head byte already belongs to the address. IPv4 therefore leaves 4 - 1 + 2 port
    // bytes = 5, and IPv6 leaves 16 - 1 + 2 = 17. For a name that byte is the length, so 9 leaves
    // 9 + 2 = 11. The cases also fix the order of checks: version, then reply code, then address
    // type. {0, 5, 0, 1, 0} is reported as not SOCKS5, and {5, 5, 0, 7, 0} as a refusal despite
    // its unknown type 7.
    const Case cases[] = {
        {"IPv4: three more address bytes and the port", {5, 0, 0, 1, 127}, 5, ""},
        {"IPv6: fifteen more address bytes and the port", {5, 0, 0, 4, 0}, 17, ""},
        {"name: its length, then the port", {5, 0, 0, 3, 9}, 11, ""},
        {"empty name", {5, 0, 0, 3, 0}, 2, ""},
        {"longest name", {5, 0, 0, 3, 255}, 257, ""},
        {"another version", {4, 0, 0, 1, 0}, 0, NOT_SOCKS5},
        {"another version beats a refusal", {0, 5, 0, 1, 0}, 0, NOT_SOCKS5},
        {"general failure",
         {5, 1, 0, 1, 0},
         0,
         std::string(REFUSED) + "general SOCKS server failure"},
        {"not allowed",
         {5, 2, 0, 1, 0},
         0,
         std::string(REFUSED) + "connection not allowed by ruleset"},
        {"network unreachable", {5, 3, 0, 1, 0}, 0, std::string(REFUSED) + "network unreachable"},
        {"host unreachable", {5, 4, 0, 1, 0}, 0, std::string(REFUSED) + "host unreachable"},
        {"connection refused", {5, 5, 0, 1, 0}, 0, std::string(REFUSED) + "connection refused"},
        {"TTL expired", {5, 6, 0, 1, 0}, 0, std::string(REFUSED) + "TTL expired"},
        {"command not supported",
         {5, 7, 0, 1, 0},
         0,
         std::string(REFUSED) + "command not supported"},
        {"address type not supported",
         {5, 8, 0, 1, 0},
         0,
         std::string(REFUSED) + "address type not supported"},
        {"first code without a name", {5, 9, 0, 1, 0}, 0, std::string(REFUSED) + "reply code 9"},
        {"last code", {5, 255, 0, 1, 0}, 0, std::string(REFUSED) + "reply code 255"},
        {"refusal with an unknown address type",
         {5, 5, 0, 7, 0},
         0,
         std::string(REFUSED) + "connection refused"},
        {"address type 0", {5, 0, 0, 0, 0}, 0, UNKNOWN_ADDRESS_TYPE},
        {"address type 2", {5, 0, 0, 2, 0}, 0, UNKNOWN_ADDRESS_TYPE},
        {"address type 255", {5, 0, 0, 255, 0}, 0, UNKNOWN_ADDRESS_TYPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Socks5ReplyHead head = read_socks5_reply_head(c.head);
        EXPECT_EQ(head.rest, c.rest);
        EXPECT_EQ(head.failure, c.failure);
    }
}

// Builds a successful reply of 5 + length + 2 bytes, so 9 gives 16. The length must not exceed
// 255: the cast would turn 256 into 0 while 258 bytes were still appended.
Bytes reply_with_name(std::size_t length) {
    Bytes reply = {5, 0, 0, 3, static_cast<std::uint8_t>(length)};
    // The filler also covers the two port bytes, whose value does not matter to the cases using
    // it.
    reply.resize(reply.size() + length + 2, 'a');
    return reply;
}

TEST(Socks5Reply, WholeReply) {
    struct Case {
        const char* what;
        Bytes reply;
        const char* failure;
    };
    // The total must match the head exactly: an IPv4 reply is 5 + 5 = 10 bytes, so 9 are cut short
    // and 11 are too long. Inputs under five bytes, even none at all, must give a failure text
    // without a full head to read.
    const Case cases[] = {
        {"IPv4", {5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}, ""},
        {"IPv6", {5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}, ""},
        {"name", reply_with_name(9), ""},
        {"longest name: the longest reply", reply_with_name(255), ""},
        {"IPv4 a byte short", {5, 0, 0, 1, 127, 0, 0, 1, 0x1F}, CUT_SHORT},
        {"IPv4 a byte long", {5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90, 0}, TOO_LONG},
        {"head alone", {5, 0, 0, 1, 127}, CUT_SHORT},
        {"less than a head", {5, 0, 0}, CUT_SHORT},
        {"nothing", {}, CUT_SHORT},
        {"refused",
         {5, 5, 0, 1, 0, 0, 0, 0, 0, 0},
         "the SOCKS5 proxy refused the connection: connection refused"},
        {"not SOCKS5", {'H', 'T', 'T', 'P', '/', '1', '.', '1'}, NOT_SOCKS5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(socks5_reply_failure(c.reply), c.failure);
    }
    // Ties the constant to the largest length one byte can hold: 5 + 255 + 2 = 262 bytes.
    EXPECT_EQ(reply_with_name(255).size(), SOCKS5_REPLY_MAX_BYTES);
}

}  // namespace
}  // namespace tps
