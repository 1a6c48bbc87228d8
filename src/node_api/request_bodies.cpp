#include "node_api/request_bodies.hpp"

#include <string_view>

#include "node_api/json_writer.hpp"
#include "node_api/timestamp.hpp"

namespace tps {

namespace {

// Room for what a body holds beside its texts: the longest number (a double's shortest
// digits in exponent form, or a 64-bit integer) or a timestamp with nine fraction digits.
constexpr std::size_t NUMBER_ROOM = 32;
constexpr std::size_t TIMESTAMP_ROOM = 40;

// A body under construction in `out`, which it replaces: each key is written with what
// precedes it ('{' or ','), its quotes and its colon as one literal, so the writer copies it
// whole.
class BodyWriter {
  public:
    BodyWriter(std::string& out, std::size_t capacity) : out_(out) {
        out_.clear();
        out_.reserve(capacity);
    }

    // `key` is the literal "\"name\":", first with '{' in front, the rest with ','.
    BodyWriter& key(std::string_view key) {
        out_.push_back(out_.empty() ? '{' : ',');
        out_.append(key);
        return *this;
    }
    BodyWriter& text(std::string_view value) {
        json::append_string(out_, value);
        return *this;
    }
    BodyWriter& number(double value) {
        json::append_double(out_, value);
        return *this;
    }
    BodyWriter& number(std::uint64_t value) {
        json::append_unsigned(out_, value);
        return *this;
    }
    BodyWriter& number(std::optional<std::uint32_t> value) {
        json::append_optional_unsigned(out_, value);
        return *this;
    }
    BodyWriter& timestamp(std::chrono::system_clock::time_point instant) {
        out_.push_back('"');
        append_rfc3339_utc(out_, instant);
        out_.push_back('"');
        return *this;
    }
    void done() { out_.push_back('}'); }

  private:
    std::string& out_;
};

constexpr std::string_view ADDRESS = R"("address":)";
constexpr std::string_view FROM = R"("from":)";
constexpr std::string_view TO = R"("to":)";
constexpr std::string_view AMOUNT = R"("amount":)";
constexpr std::string_view TIMESTAMP = R"("timestamp":)";
constexpr std::string_view FROM_ADDRESS = R"("from_address":)";
constexpr std::string_view TO_ADDRESS = R"("to_address":)";
constexpr std::string_view POOL_SIZE_TARGET = R"("pool_size_target":)";
constexpr std::string_view WALLET_ADDRESS = R"("wallet_address":)";
constexpr std::string_view TIER = R"("tier":)";
constexpr std::string_view EXPIRES_DAYS = R"("expires_days":)";

// Braces, commas and the quotes of each text.
constexpr std::size_t punctuation(std::size_t fields, std::size_t texts) {
    return fields + 1 + 2 * texts;
}

}  // namespace

void write_faucet_json(std::string& out, std::string_view address) {
    BodyWriter(out, ADDRESS.size() + address.size() + punctuation(1, 1))
        .key(ADDRESS)
        .text(address)
        .done();
}

void write_transaction_json(std::string& out, std::string_view from, std::string_view to,
                            double amount, std::chrono::system_clock::time_point timestamp) {
    const std::size_t capacity = FROM.size() + TO.size() + AMOUNT.size() + TIMESTAMP.size() +
                                 from.size() + to.size() + NUMBER_ROOM + TIMESTAMP_ROOM +
                                 punctuation(4, 2);
    BodyWriter(out, capacity)
        .key(FROM)
        .text(from)
        .key(TO)
        .text(to)
        .key(AMOUNT)
        .number(amount)
        .key(TIMESTAMP)
        .timestamp(timestamp)
        .done();
}

void write_mixing_json(std::string& out, std::string_view from_address, std::string_view to_address,
                       double amount, std::uint64_t pool_size_target) {
    const std::size_t capacity = FROM_ADDRESS.size() + TO_ADDRESS.size() + AMOUNT.size() +
                                 POOL_SIZE_TARGET.size() + from_address.size() + to_address.size() +
                                 2 * NUMBER_ROOM + punctuation(4, 2);
    BodyWriter(out, capacity)
        .key(FROM_ADDRESS)
        .text(from_address)
        .key(TO_ADDRESS)
        .text(to_address)
        .key(AMOUNT)
        .number(amount)
        .key(POOL_SIZE_TARGET)
        .number(pool_size_target)
        .done();
}

void write_paas_key_json(std::string& out, std::string_view wallet_address, std::string_view tier,
                         std::optional<std::uint32_t> expires_days) {
    const std::size_t capacity = WALLET_ADDRESS.size() + TIER.size() + EXPIRES_DAYS.size() +
                                 wallet_address.size() + tier.size() + NUMBER_ROOM +
                                 punctuation(3, 2);
    BodyWriter(out, capacity)
        .key(WALLET_ADDRESS)
        .text(wallet_address)
        .key(TIER)
        .text(tier)
        .key(EXPIRES_DAYS)
        .number(expires_days)
        .done();
}

std::string faucet_json(std::string_view address) {
    std::string out;
    write_faucet_json(out, address);
    return out;
}

std::string transaction_json(std::string_view from, std::string_view to, double amount,
                             std::chrono::system_clock::time_point timestamp) {
    std::string out;
    write_transaction_json(out, from, to, amount, timestamp);
    return out;
}

std::string mixing_json(std::string_view from_address, std::string_view to_address, double amount,
                        std::uint64_t pool_size_target) {
    std::string out;
    write_mixing_json(out, from_address, to_address, amount, pool_size_target);
    return out;
}

std::string paas_key_json(std::string_view wallet_address, std::string_view tier,
                          std::optional<std::uint32_t> expires_days) {
    std::string out;
    write_paas_key_json(out, wallet_address, tier, expires_days);
    return out;
}

std::string to_json(const FaucetRequest& request) {
    return faucet_json(request.address);
}

std::string to_json(const TransactionRequest& request) {
    // The record's timestamp is text of any kind: escaped like the other texts.
    const std::size_t capacity = FROM.size() + TO.size() + AMOUNT.size() + TIMESTAMP.size() +
                                 request.from.size() + request.to.size() +
                                 request.timestamp.size() + NUMBER_ROOM + punctuation(4, 3);
    std::string out;
    BodyWriter(out, capacity)
        .key(FROM)
        .text(request.from)
        .key(TO)
        .text(request.to)
        .key(AMOUNT)
        .number(request.amount)
        .key(TIMESTAMP)
        .text(request.timestamp)
        .done();
    return out;
}

std::string to_json(const MixingRequest& request) {
    return mixing_json(request.from_address, request.to_address, request.amount,
                       request.pool_size_target);
}

std::string to_json(const PaasApiKeyRequest& request) {
    return paas_key_json(request.wallet_address, request.tier, request.expires_days);
}

}  // namespace tps
