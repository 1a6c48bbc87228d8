#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "node_api/wallet.hpp"

namespace tps {
namespace {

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
    EXPECT_NE(one.substr(0, 8), ten.substr(0, 8));
}

TEST(Wallet, HashesTheBytesOfTheViewOnly) {
    // A view into a longer text: the bytes past its end must not enter the digest.
    const std::string longer = "benchmark_wallet_0_and_more";
    EXPECT_EQ(Wallet::from_name(std::string_view(longer).substr(0, 18)).address,
              "2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9");
}

}  // namespace
}  // namespace tps
