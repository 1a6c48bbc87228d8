/*
 * Maps request targets and names to endpoints and checks request bodies, all driven by one
 * constant table. A target is reduced to its path and compared with the rows; the endpoint found
 * then serves as the index of its row, which supplies the name and the list of body fields. Body
 * checking parses the JSON and walks that field list, so a new field needs only a new table entry
 * unless it brings a new kind. Nothing here changes after start, and calls may come in any order.
 */
#include "endpoints.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>

namespace stand_in {
namespace {

namespace json = boost::json;

// Each kind needs a case both in has_kind, which tests a value, and in kind_text, which words the
// refusal; the two must agree or the client is told the wrong rule.
enum class FieldKind {
    address,       // 40 lower-case hexadecimal digits
    text,          // any JSON string
    number,        // any JSON number
    unsigned_64,   // a JSON integer in 0 .. 2^64-1 (no fraction, no exponent)
    optional_u32,  // null or a JSON integer in 0 .. 2^32-1
};

struct Field {
    std::string_view name;
    FieldKind kind;
};

// The order of the fields decides which error is reported when several are wrong, since checking
// stops at the first.
constexpr std::array<Field, 1> FAUCET_FIELDS = {{{"address", FieldKind::address}}};
constexpr std::array<Field, 4> TRANSACTION_FIELDS = {{{"from", FieldKind::address},
                                                      {"to", FieldKind::address},
                                                      {"amount", FieldKind::number},
                                                      {"timestamp", FieldKind::text}}};
constexpr std::array<Field, 4> MIXER_FIELDS = {{{"from_address", FieldKind::address},
                                                {"to_address", FieldKind::address},
                                                {"amount", FieldKind::number},
                                                {"pool_size_target", FieldKind::unsigned_64}}};
constexpr std::array<Field, 3> PAAS_FIELDS = {{{"wallet_address", FieldKind::address},
                                               {"tier", FieldKind::text},
                                               {"expires_days", FieldKind::optional_u32}}};

// Everything the stand-in knows about a target, one row per Endpoint in the enum's order.
struct EndpointRow {
    Endpoint endpoint;
    std::string_view name;
    std::string_view path;          // empty: reached by no target of its own
    std::span<const Field> fields;  // what a valid request body holds; ledger endpoints only
};

// The ledger endpoints must stay in the first LEDGER_ENDPOINT_COUNT rows, because the name lookup
// and is_ledger_endpoint compare positions with that count. The spans point into the arrays above,
// which live as long as the program.
constexpr std::array<EndpointRow, ENDPOINT_COUNT> ENDPOINTS = {{
    {Endpoint::faucet, "faucet", "/api/v1/faucet", FAUCET_FIELDS},
    {Endpoint::transactions, "transactions", "/api/v1/transactions/send", TRANSACTION_FIELDS},
    {Endpoint::mixer, "mixer", "/api/v1/mixer/send", MIXER_FIELDS},
    {Endpoint::paas, "paas", "/api/v1/privacy/paas/api-keys/generate", PAAS_FIELDS},
    {Endpoint::ok, "ok", "/__stand_in/ok", {}},
    {Endpoint::stats, "stats", "/__stand_in/stats", {}},
    {Endpoint::other, "other", "", {}},
}};

// Runs at compile time through the assertion below: swapping two rows, say mixer and paas, stops
// the build instead of silently giving one endpoint the other's fields.
constexpr bool rows_follow_the_enum() {
    for (std::size_t index = 0; index < ENDPOINTS.size(); ++index) {
        if (static_cast<std::size_t>(ENDPOINTS.at(index).endpoint) != index) {
            return false;
        }
    }
    return true;
}
static_assert(rows_follow_the_enum(), "ENDPOINTS is indexed by Endpoint");

// An endpoint value beyond the table makes at() throw rather than read past its end.
const EndpointRow& row_of(Endpoint endpoint) {
    return ENDPOINTS.at(static_cast<std::size_t>(endpoint));
}

// Upper-case digits and a "0x" prefix are refused, as is any length other than 40.
bool is_address(const json::value& value) {
    if (!value.is_string()) {
        return false;
    }
    const json::string& text = value.get_string();
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<std::uint64_t> as_unsigned(const json::value& value) {
    if (value.is_uint64()) {
        return value.get_uint64();
    }
    if (value.is_int64() && value.get_int64() >= 0) {
        return static_cast<std::uint64_t>(value.get_int64());
    }
    return std::nullopt;
}

bool has_kind(const json::value& value, FieldKind kind) {
    switch (kind) {
        case FieldKind::address:
            return is_address(value);
        case FieldKind::text:
            return value.is_string();
        case FieldKind::number:
            return value.is_number();
        case FieldKind::unsigned_64:
            return as_unsigned(value).has_value();
        // Optional refers to the value, not to the member: null passes, but body_error refuses a
        // body that leaves the field out. 4294967295 is the largest number accepted.
        case FieldKind::optional_u32: {
            if (value.is_null()) {
                return true;
            }
            const auto number = as_unsigned(value);
            return number && *number <= std::numeric_limits<std::uint32_t>::max();
        }
    }
    return false;
}

std::string_view kind_text(FieldKind kind) {
    switch (kind) {
        case FieldKind::address:
            return "40 lower-case hexadecimal digits";
        case FieldKind::text:
            return "a string";
        case FieldKind::number:
            return "a number";
        case FieldKind::unsigned_64:
            return "an unsigned integer";
        case FieldKind::optional_u32:
            return "null or an unsigned 32-bit integer";
    }
    return "?";
}

}  // namespace

Endpoint endpoint_for_target(std::string_view target) {
    // A request in absolute form ("http://host:port/path") is what a proxy receives; the
    // stand-in then plays the proxy and the node at once, by the path.
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (target.substr(0, scheme.size()) == scheme) {
            const auto path = target.find('/', scheme.size());
            target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
            break;
        }
    }
    for (const EndpointRow& row : ENDPOINTS) {
        // The match is exact: a query string or a trailing slash makes the target Endpoint::other.
        if (!row.path.empty() && row.path == target) {
            return row.endpoint;
        }
    }
    return Endpoint::other;
}

std::string_view endpoint_name(Endpoint endpoint) {
    return row_of(endpoint).name;
}

std::optional<Endpoint> ledger_endpoint_named(std::string_view name) {
    // Stops before the rows that are not ledger endpoints, so "ok" or "stats" gives nullopt
    // although the table holds those names.
    for (std::size_t index = 0; index < LEDGER_ENDPOINT_COUNT; ++index) {
        if (ENDPOINTS.at(index).name == name) {
            return ENDPOINTS.at(index).endpoint;
        }
    }
    return std::nullopt;
}

bool is_ledger_endpoint(Endpoint endpoint) {
    return static_cast<std::size_t>(endpoint) < LEDGER_ENDPOINT_COUNT;
}

// Returns the first problem found, or nullopt for a valid body. Syntax comes first, then the outer
// type, then each expected field in table order, and unexpected members last.
std::optional<std::string> body_error(Endpoint endpoint, std::string_view body) {
    boost::system::error_code ec;
    const json::value document = json::parse(body, ec);
    if (ec) {
        return "body is not valid JSON: " + ec.message();
    }
    if (!document.is_object()) {
        return std::string("body is not a JSON object");
    }
    const json::object& object = document.get_object();
    const std::span<const Field> fields = row_of(endpoint).fields;
    for (const Field& field : fields) {
        const json::value* value = object.if_contains(field.name);
        if (value == nullptr) {
            return "missing field \"" + std::string(field.name) + "\"";
        }
        if (!has_kind(*value, field.kind)) {
            return "field \"" + std::string(field.name) + "\" must be " +
                   std::string(kind_text(field.kind));
        }
    }
    // With every expected field already found, this pass catches additions: a valid faucet address
    // plus "x":1 gets through the loop above and is refused here. An endpoint with no fields
    // listed accepts only an empty object.
    for (const auto& member : object) {
        const bool expected = std::any_of(fields.begin(), fields.end(), [&](const Field& field) {
            return field.name == member.key();
        });
        if (!expected) {
            return "unexpected field \"" + std::string(member.key()) + "\"";
        }
    }
    return std::nullopt;
}

}  // namespace stand_in
