/*
 * Checks how wallets are derived from names and paired up for requests. An address is compared
 * with the leading part of a known SHA-256 digest, then the derived list is compared with the
 * single derivation, so the list rests on the digests as well. The pairing tests use made-up
 * addresses instead, because they depend only on positions in the list.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "node_api/wallet.hpp"

namespace tps {
namespace {

// True for an empty text as well, since no wrong character is found; callers must check the length
// separately.
bool is_lower_hex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Wallet, AddressIsTheFirst40HexDigitsOfTheNamesSha256) {
    struct Case {
        const char* name;
        const char* full_digest;  // sha256sum of the name's bytes
    };
    const Case cases[] = {
        {"benchmark_wallet_0", "2d9e1c9c7a33746dafe611b6d1651e9bba4f72e975f3ac122b0683d48f45261b"},
        {"benchmark_wallet_1", "d4e8b0f7bb7e1ec93af4ad450042aef342bb3979d8a457cfdf31156c323f4aab"},
        // Digest starting with a zero byte: the leading zeros stay.
        {"benchmark_wallet_21", "00cf4d5d6cc22220a605256c206badd103e553d371ec7bb544e415b8a8e7c59b"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Wallet wallet = Wallet::from_name(c.name);
        // Forty hex digits are the first 20 of the digest's 32 bytes, so the remaining 24 digits
        // of full_digest play no part.
        EXPECT_EQ(wallet.address, std::string(c.full_digest).substr(0, 40));
    }
}

TEST(Wallet, WorkedExamples) {
    EXPECT_EQ(Wallet::from_name("benchmark_wallet_0").address,
              "2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9");
    EXPECT_EQ(Wallet::from_name("benchmark_wallet_1").address,
              "d4e8b0f7bb7e1ec93af4ad450042aef342bb3979");
}

TEST(Wallet, EveryRunWalletHas40LowerCaseHexDigitsAndADistinctAddress) {
    // A set keeps one copy of equal addresses, so its final size reaches 100 only if no two names
    // collide.
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "benchmark_wallet_" + std::to_string(i);
        const Wallet wallet = Wallet::from_name(name);
        SCOPED_TRACE(name);
        EXPECT_EQ(wallet.address.size(), 40U);
        EXPECT_TRUE(is_lower_hex(wallet.address)) << wallet.address;
        EXPECT_EQ(Wallet::from_name(name).address, wallet.address);  // same name, same address
        seen.insert(wallet.address);
    }
    EXPECT_EQ(seen.size(), 100U);
}

TEST(Wallet, NamesDifferingOnlyInTheIndexGiveUnrelatedAddresses) {
    const std::string one = Wallet::from_name("benchmark_wallet_1").address;
    const std::string ten = Wallet::from_name("benchmark_wallet_10").address;
    EXPECT_EQ(ten, "4e3a3777ad985e3fba7ea0eb40e4a98122136eca");
    // One name is a prefix of the other, yet the first eight digits must already differ.
    EXPECT_NE(one.substr(0, 8), ten.substr(0, 8));
}

TEST(Wallet, HashesTheBytesOfTheViewOnly) {
    // A view into a longer text: the bytes past its end must not enter the digest.
    const std::string longer = "benchmark_wallet_0_and_more";
    // 18 is the length of "benchmark_wallet_0". The view has no terminator there: the next byte is
    // an underscore, so code that read on to a null byte would hash the longer name.
    EXPECT_EQ(Wallet::from_name(std::string_view(longer).substr(0, 18)).address,
              "2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9");
}

TEST(WalletList, RunWalletsAreDerivedFromTheirNamesInOrder) {
    EXPECT_EQ(wallet_name(0), "benchmark_wallet_0");
    EXPECT_EQ(wallet_name(99), "benchmark_wallet_99");
    const WalletList wallets = derive_wallets(3);
    // Stops the test on a wrong size, so the loop below cannot pass by running over too few
    // entries.
    ASSERT_EQ(wallets.size(), 3U);
    for (std::uint64_t i = 0; i < wallets.size(); ++i) {
        EXPECT_EQ(wallets[i].address, Wallet::from_name(wallet_name(i)).address);
    }
    EXPECT_TRUE(derive_wallets(0).empty());
}

TEST(WalletPair, RequestIGoesFromWalletIModNToTheNext) {
    struct Case {
        std::uint64_t n;
        std::uint64_t index;
        std::uint64_t from;
        std::uint64_t to;
    };
    // For n = 3 and index 7, 7 mod 3 = 1, so wallet 1 sends to wallet 2. For n = 100 and index
    // 499, the sender is 99 and the receiver wraps round to 0.
    const Case cases[] = {
        {1, 0, 0, 0},     {1, 1, 0, 0},     {1, 3, 0, 0},  // one wallet sends to itself
        {3, 0, 0, 1},     {3, 2, 2, 0},     {3, 3, 0, 1},     {3, 7, 1, 2},      {100, 0, 0, 1},
        {100, 99, 99, 0}, {100, 100, 0, 1}, {100, 201, 1, 2}, {100, 499, 99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + ", index " + std::to_string(c.index));
        // Distinct stand-in addresses: the pair must name the right entries, not only equal ones.
        WalletList wallets;
        for (std::uint64_t i = 0; i < c.n; ++i) {
            wallets.push_back(Wallet{"address-" + std::to_string(i)});
        }
        const auto pair = wallet_pair(wallets, c.index);
        // Must be an ASSERT: the lines below dereference the optional, which is undefined when it
        // is empty.
        ASSERT_TRUE(pair.has_value());
        EXPECT_EQ(pair->from, wallets[c.from].address);
        EXPECT_EQ(pair->to, wallets[c.to].address);
    }
}

// With no wallets, the index modulo the list size has no value, so the answer is an empty optional
// for a zero and a nonzero index alike.
TEST(WalletPair, NoWalletGivesNoPair) {
    EXPECT_FALSE(wallet_pair(WalletList{}, 0).has_value());
    EXPECT_FALSE(wallet_pair(WalletList{}, 5).has_value());
}

}  // namespace
}  // namespace tps
