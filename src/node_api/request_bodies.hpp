#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The four request bodies, one per endpoint. Fields are in declared order, which is the
// order of the keys in the compact JSON text the node receives.
namespace tps {

struct FaucetRequest {  // POST /api/v1/faucet
    std::string address;
};

struct TransactionRequest {  // POST /api/v1/transactions/send
    std::string from;
    std::string to;
    double amount{};
    std::string timestamp;  // RFC 3339, UTC, "+00:00"
};

struct MixingRequest {  // POST /api/v1/mixer/send
    std::string from_address;
    std::string to_address;
    double amount{};
    std::uint64_t pool_size_target{};
};

struct PaasApiKeyRequest {  // POST /api/v1/privacy/paas/api-keys/generate
    std::string wallet_address;
    std::string tier;
    std::optional<std::uint32_t> expires_days;
};

// Compact JSON: no white space anywhere, every key present.
std::string to_json(const FaucetRequest& request);
std::string to_json(const TransactionRequest& request);
std::string to_json(const MixingRequest& request);
std::string to_json(const PaasApiKeyRequest& request);

}  // namespace tps
