#include "node_api/request_bodies.hpp"

#include <algorithm>
#include <string_view>

#include "node_api/json_writer.hpp"
#include "node_api/timestamp.hpp"

namespace tps {

namespace {

// Room for what a body holds beside its keys and texts (json::string_room): the longest
// number, a double's or a 64-bit integer's, or a timestamp in quotes.
constexpr std::size_t NUMBER_ROOM = std::max(json::DOUBLE_ROOM, json::UNSIGNED_ROOM);
constexpr std::size_t TIMESTAMP_ROOM = RFC3339_ROOM + 2;

// A body under construction in `out`, which it replaces. `room` is the most the body can
// take, every text counted at its longest escaped: the writer makes that room once and then
// writes each piece straight into it, with no check of its own per piece; done() trims what
// was not used. Each key is written with what precedes it ('{' or ','), its quotes and its
// colon as one literal, so the writer copies it whole.
class BodyWriter {
  public:
    BodyWriter(std::string& out, std::size_t room) : out_(out) {
        out_.resize(room);
        at_ = out_.data();
    }

    // `key` is the literal "\"name\":", first with '{' in front, the rest with ','.
    BodyWriter& key(std::string_view key) {
        const char separator = at_ == out_.data() ? '{' : ',';
        *at_++ = separator;
        at_ = std::copy(key.begin(), key.end(), at_);
        return *this;
    }
    BodyWriter& text(std::string_view value) {
        at_ = json::write_string(at_, value);
        return *this;
    }
    BodyWriter& number(double value) {
        at_ = json::write_double(at_, value);
        return *this;
    }
    BodyWriter& number(std::uint64_t value) {
        at_ = json::write_unsigned(at_, value);
        return *this;
    }
    BodyWriter& number(std::optional<std::uint32_t> value) {
        at_ = json::write_optional_unsigned(at_, value);
        return *this;
    }
    BodyWriter& timestamp(std::chrono::system_clock::time_point instant) {
        *at_++ = '"';
        at_ = write_rfc3339_utc(at_, instant);
        *at_++ = '"';
        return *this;
    }
    void done() {
        *at_++ = '}';
        out_.resize(static_cast<std::size_t>(at_ - out_.data()));
    }

  private:
    std::string& out_;
    char* at_;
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

// The braces and the commas between the fields.
constexpr std::size_t braces_and_commas(std::size_t fields) {
    return fields + 1;
}

}  // namespace

void write_faucet_json(std::string& out, std::string_view address) {
    BodyWriter(out, ADDRESS.size() + json::string_room(address.size()) + braces_and_commas(1))
        .key(ADDRESS)
        .text(address)
        .done();
}

void write_transaction_json(std::string& out, std::string_view from, std::string_view to,
                            double amount, std::chrono::system_clock::time_point timestamp) {
    const std::size_t room = FROM.size() + TO.size() + AMOUNT.size() + TIMESTAMP.size() +
                             json::string_room(from.size()) + json::string_room(to.size()) +
                             NUMBER_ROOM + TIMESTAMP_ROOM + braces_and_commas(4);
    BodyWriter(out, room)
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
    const std::size_t room = FROM_ADDRESS.size() + TO_ADDRESS.size() + AMOUNT.size() +
                             POOL_SIZE_TARGET.size() + json::string_room(from_address.size()) +
                             json::string_room(to_address.size()) + 2 * NUMBER_ROOM +
                             braces_and_commas(4);
    BodyWriter(out, room)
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
    const std::size_t room = WALLET_ADDRESS.size() + TIER.size() + EXPIRES_DAYS.size() +
                             json::string_room(wallet_address.size()) +
                             json::string_room(tier.size()) + NUMBER_ROOM + braces_and_commas(3);
    BodyWriter(out, room)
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
    const std::size_t room =
        FROM.size() + TO.size() + AMOUNT.size() + TIMESTAMP.size() +
        json::string_room(request.from.size()) + json::string_room(request.to.size()) +
        json::string_room(request.timestamp.size()) + NUMBER_ROOM + braces_and_commas(4);
    std::string out;
    BodyWriter(out, room)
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
