// The addresses of the run's first two wallets, for tests that check what reaches the node.
#pragma once

#include <string_view>

namespace tps::test {

// benchmark_wallet_0 and benchmark_wallet_1: the first 40 hex digits of SHA-256 of the name.
inline constexpr std::string_view WALLET_0_ADDRESS = "2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9";
inline constexpr std::string_view WALLET_1_ADDRESS = "d4e8b0f7bb7e1ec93af4ad450042aef342bb3979";

}  // namespace tps::test
