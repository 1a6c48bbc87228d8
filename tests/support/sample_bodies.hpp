// Request bodies as the benchmark sends them, for wallets 0 and 1.
#pragma once

#include <string_view>

#include "support/known_wallets.hpp"

namespace tps::test::samples {

inline constexpr std::string_view ADDRESS0 = WALLET_0_ADDRESS;
inline constexpr std::string_view ADDRESS1 = WALLET_1_ADDRESS;

// Targets only, without scheme, host or port.
inline constexpr std::string_view FAUCET_PATH = "/api/v1/faucet";
inline constexpr std::string_view TRANSACTIONS_PATH = "/api/v1/transactions/send";
inline constexpr std::string_view MIXER_PATH = "/api/v1/mixer/send";
inline constexpr std::string_view PAAS_PATH = "/api/v1/privacy/paas/api-keys/generate";

// The addresses are written out in each body, not taken from ADDRESS0 and ADDRESS1, so a change to
// the known wallets must be repeated here.
inline constexpr std::string_view FAUCET_BODY =
    R"({"address":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9"})";
// The two transfers name their parties differently: "from" and "to" here, "from_address" and
// "to_address" in MIXING_BODY. Only this one carries a timestamp, with milliseconds and a numeric
// UTC offset.
inline constexpr std::string_view TRANSACTION_BODY =
    R"({"from":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9","to":"d4e8b0f7bb7e1ec93af4ad450042aef342bb3979","amount":0.001,"timestamp":"2025-01-05T09:03:07.120+00:00"})";
inline constexpr std::string_view MIXING_BODY =
    R"({"from_address":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9","to_address":"d4e8b0f7bb7e1ec93af4ad450042aef342bb3979","amount":0.001,"pool_size_target":64})";
inline constexpr std::string_view PAAS_BODY =
    R"({"wallet_address":"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9","tier":"free","expires_days":90})";

}  // namespace tps::test::samples
