#include "node_api/request_bodies.hpp"

#include <string_view>

#include "node_api/json_writer.hpp"

namespace tps {

namespace {

// Writes '{' or ',' and then "key":, so each field is one line below.
void append_key(std::string& out, std::string_view key) {
    out.push_back(out.empty() ? '{' : ',');
    json::append_string(out, key);
    out.push_back(':');
}

}  // namespace

std::string to_json(const FaucetRequest& request) {
    std::string out;
    append_key(out, "address");
    json::append_string(out, request.address);
    out.push_back('}');
    return out;
}

std::string to_json(const TransactionRequest& request) {
    std::string out;
    append_key(out, "from");
    json::append_string(out, request.from);
    append_key(out, "to");
    json::append_string(out, request.to);
    append_key(out, "amount");
    json::append_double(out, request.amount);
    append_key(out, "timestamp");
    json::append_string(out, request.timestamp);
    out.push_back('}');
    return out;
}

std::string to_json(const MixingRequest& request) {
    std::string out;
    append_key(out, "from_address");
    json::append_string(out, request.from_address);
    append_key(out, "to_address");
    json::append_string(out, request.to_address);
    append_key(out, "amount");
    json::append_double(out, request.amount);
    append_key(out, "pool_size_target");
    json::append_unsigned(out, request.pool_size_target);
    out.push_back('}');
    return out;
}

std::string to_json(const PaasApiKeyRequest& request) {
    std::string out;
    append_key(out, "wallet_address");
    json::append_string(out, request.wallet_address);
    append_key(out, "tier");
    json::append_string(out, request.tier);
    append_key(out, "expires_days");
    json::append_optional_unsigned(out, request.expires_days);
    out.push_back('}');
    return out;
}

}  // namespace tps
