#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The bodies as the operations send them: written straight from their values into one buffer
// sized once, with no record in between; the same bytes as to_json of the record holding
// those values. The keys, the numbers and the timestamp cannot need an escape and are copied
// whole; the other texts (wallet addresses, the tier) go through the escaping writer, since
// a caller may pass any text.
//
// The write_ forms replace what `out` held with the body, keeping its room: a caller that
// reuses one buffer builds a body without the heap.
void write_faucet_json(std::string& out, std::string_view address);
void write_transaction_json(std::string& out, std::string_view from, std::string_view to,
                            double amount, std::chrono::system_clock::time_point timestamp);
void write_mixing_json(std::string& out, std::string_view from_address, std::string_view to_address,
                       double amount, std::uint64_t pool_size_target);
void write_paas_key_json(std::string& out, std::string_view wallet_address, std::string_view tier,
                         std::optional<std::uint32_t> expires_days);
std::string faucet_json(std::string_view address);
std::string transaction_json(std::string_view from, std::string_view to, double amount,
                             std::chrono::system_clock::time_point timestamp);
std::string mixing_json(std::string_view from_address, std::string_view to_address, double amount,
                        std::uint64_t pool_size_target);
std::string paas_key_json(std::string_view wallet_address, std::string_view tier,
                          std::optional<std::uint32_t> expires_days);

}  // namespace tps
