/*
 * Checks the JSON text of the four request bodies in two steps. First the record types go through
 * to_json and are compared with literal text, which pins key order, number layout and escaping.
 * Then the writers that take plain values are compared with to_json for the same values, so they
 * are held to what the literals established. The wallet constants come from the shared support
 * header while the expected texts spell the addresses out, so a changed constant shows up here as
 * a mismatch.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "node_api/request_bodies.hpp"
#include "node_api/timestamp.hpp"
#include "support/known_wallets.hpp"

namespace tps {
namespace {

// Built during static initialization, before a test body runs, where an exception could not be
// caught; that is what the suppressed lint check warns about.
const std::string WALLET_0(test::WALLET_0_ADDRESS);  // NOLINT(cert-err58-cpp)
const std::string WALLET_1(test::WALLET_1_ADDRESS);  // NOLINT(cert-err58-cpp)

TEST(RequestBodies, TheRunsFourBodiesByteForByte) {
    EXPECT_EQ(to_json(FaucetRequest{WALLET_0}),
              R"({"address":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9"})");

    // The timestamp is passed as ready text, so this comparison depends on neither the clock nor
    // the formatter.
    EXPECT_EQ(
        to_json(TransactionRequest{WALLET_0, WALLET_1, 0.001, "2025-01-05T09:03:07.120+00:00"}),
        R"({"from":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9",)"
        R"("to":"d4e8b0f7bb7e1ec93af4ad450042aef342bb3979",)"
        R"("amount":0.001,"timestamp":"2025-01-05T09:03:07.120+00:00"})");

    EXPECT_EQ(to_json(MixingRequest{WALLET_0, WALLET_1, 0.001, 64}),
              R"({"from_address":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9",)"
              R"("to_address":"d4e8b0f7bb7e1ec93af4ad450042aef342bb3979",)"
              R"("amount":0.001,"pool_size_target":64})");

    EXPECT_EQ(to_json(PaasApiKeyRequest{WALLET_0, "free", 90}),
              R"({"wallet_address":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9",)"
              R"("tier":"free","expires_days":90})");
}

TEST(RequestBodies, TransactionWithTheTimestampWriterItIsSentWith) {
    using namespace std::chrono;
    // The sum has millisecond precision and converts implicitly to the clock's time_point because
    // nothing is lost. The 120ms part must come out as ".120", with its trailing zero.
    const system_clock::time_point instant =
        sys_days{year{2025} / January / 5} + 9h + 3min + 7s + 120ms;
    EXPECT_EQ(to_json(TransactionRequest{WALLET_0, WALLET_1, 0.001, rfc3339_utc(instant)}),
              R"({"from":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9",)"
              R"("to":"d4e8b0f7bb7e1ec93af4ad450042aef342bb3979",)"
              R"("amount":0.001,"timestamp":"2025-01-05T09:03:07.120+00:00"})");
}

TEST(RequestBodies, ValuesOutsideTheRunKeepEveryKeyInPlace) {
    // Whole amounts keep ".0", the integer field does not; absent and non-finite values are
    // null with their key still there.
    EXPECT_EQ(to_json(MixingRequest{"a", "b", 64.0, 0}),
              R"({"from_address":"a","to_address":"b","amount":64.0,"pool_size_target":0})");
    EXPECT_EQ(to_json(TransactionRequest{"a", "b", std::numeric_limits<double>::quiet_NaN(), "t"}),
              R"({"from":"a","to":"b","amount":null,"timestamp":"t"})");
    // The sign of an infinity does not survive: the amount is plain null, just as for NaN above.
    EXPECT_EQ(to_json(MixingRequest{"a", "b", -std::numeric_limits<double>::infinity(), 64}),
              R"({"from_address":"a","to_address":"b","amount":null,"pool_size_target":64})");
    EXPECT_EQ(to_json(PaasApiKeyRequest{"a", "free", std::nullopt}),
              R"({"wallet_address":"a","tier":"free","expires_days":null})");
    // A record with no field set still writes its four keys: the texts are empty and the amount is
    // zero, so nothing is dropped for being empty.
    EXPECT_EQ(to_json(TransactionRequest{}), R"({"from":"","to":"","amount":0.0,"timestamp":""})");
    // The input ends in a quote, a backslash and a real newline. The expected side is a raw
    // literal, so its \n is two characters, a backslash and an n.
    EXPECT_EQ(to_json(FaucetRequest{"say \"hi\"\\\n"}), R"({"address":"say \"hi\"\\\n"})");
}

// The bodies the operations send are written straight from their values; they must be the
// bytes of the records' JSON with the same values, whatever the texts hold.
TEST(RequestBodies, WrittenFromTheValuesAsTheRecordsJson) {
    using namespace std::chrono;
    const system_clock::time_point instant =
        sys_days{year{2025} / January / 5} + 9h + 3min + 7s + 120ms;
    // The records take the timestamp as text while transaction_json takes the instant itself; both
    // must start from the same instant for the bodies to be equal.
    const std::string timestamp = rfc3339_utc(instant);
    struct Case {
        const char* name;
        std::string first;   // an address, or the tier's wallet
        std::string second;  // the other address, or the tier
        double amount;
    };
    const Case cases[] = {
        {"the run's wallets", WALLET_0, WALLET_1, 0.001},
        {"empty texts", "", "", 0.0},
        {"texts that need escapes", "say \"hi\"\\", "a\x01\nb\t", 64.0},
        {"escapes at both ends", "\"x\"", "\\", -1.5e-7},
        {"UTF-8 and DEL pass unchanged", "gr\xc3\xbc\xc3\x9f", "\x7f/", 1e16},
        {"no JSON number", "a", "b", std::numeric_limits<double>::quiet_NaN()},
        {"a long text", std::string(300, 'f'), std::string(1000, '"'), 12.5},
        {"every byte at its longest escape", std::string(100, '\x01'), std::string(7, '\x1f'),
         -1.2345678901234567e-300},
    };
    // The same two texts fill different roles: faucet_json uses only the first, the transaction
    // and mixing bodies use them as the two addresses, and the key request uses them as wallet and
    // tier.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faucet_json(c.first), to_json(FaucetRequest{c.first}));
        EXPECT_EQ(transaction_json(c.first, c.second, c.amount, instant),
                  to_json(TransactionRequest{c.first, c.second, c.amount, timestamp}));
        EXPECT_EQ(mixing_json(c.first, c.second, c.amount, 64),
                  to_json(MixingRequest{c.first, c.second, c.amount, 64}));
        EXPECT_EQ(paas_key_json(c.first, c.second, 90),
                  to_json(PaasApiKeyRequest{c.first, c.second, 90}));
        // The absent value has its own check because it is written as the word null instead of
        // digits.
        EXPECT_EQ(paas_key_json(c.first, c.second, std::nullopt),
                  to_json(PaasApiKeyRequest{c.first, c.second, std::nullopt}));
    }
    // A body is written into room made once for its longest form: one whose every byte takes
    // the longest escape fills it, and is still whole.
    std::string escaped;
    // Each input byte 0x01 becomes six characters, a backslash, a u and four digits, so 100 bytes
    // grow to 600. With the 12 characters before and the 2 after, the faucet body is 614 long.
    for (int i = 0; i < 100; ++i) {
        escaped += "\\u0001";
    }
    EXPECT_EQ(faucet_json(std::string(100, '\x01')), R"({"address":")" + escaped + R"("})");
    // The number is at its longest too: 4294967295 is the largest 32-bit unsigned value and takes
    // ten digits.
    EXPECT_EQ(
        paas_key_json(std::string(100, '\x01'), "\x1f", 4294967295U),
        R"({"wallet_address":")" + escaped + R"(","tier":"\u001f","expires_days":4294967295})");
    // And byte for byte what the node receives in a run.
    EXPECT_EQ(transaction_json(WALLET_0, WALLET_1, 0.001, instant),
              R"({"from":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9",)"
              R"("to":"d4e8b0f7bb7e1ec93af4ad450042aef342bb3979",)"
              R"("amount":0.001,"timestamp":"2025-01-05T09:03:07.120+00:00"})");
}

}  // namespace
}  // namespace tps
