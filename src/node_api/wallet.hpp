#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tps {

// A test account on the node: nothing but an address derived from the wallet's name, so
// the same name gives the same address in every run, without asking the node.
struct Wallet {
    std::string address;  // first 40 lower-case hex digits of SHA-256(name); no "0x"

    static Wallet from_name(std::string_view name);
};

// The run's wallets in creation order; wallet i is named wallet_name(i).
using WalletList = std::vector<Wallet>;

// "benchmark_wallet_<index>", the index in decimal.
std::string wallet_name(std::uint64_t index);

// Wallets 0 .. count - 1, each derived from wallet_name(i).
WalletList derive_wallets(std::uint64_t count);

// The two addresses request `index` uses: it goes from wallet index mod n to wallet
// (index + 1) mod n, n being the number of wallets, so one wallet sends to itself and the
// last sends to the first. The views point into `wallets`.
struct WalletPair {
    std::string_view from;
    std::string_view to;
};

// Absent when there is no wallet at all.
std::optional<WalletPair> wallet_pair(const WalletList& wallets, std::uint64_t index);

}  // namespace tps
