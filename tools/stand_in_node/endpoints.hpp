// The paths the stand-in node knows and what a valid request body looks like on each.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace stand_in {

// The four ledger endpoints first: their values index the per-endpoint tables.
enum class Endpoint {
    faucet,
    transactions,
    mixer,
    paas,
    ok,     // /__stand_in/ok: answers 200 to anything, a neutral redirect target
    stats,  // /__stand_in/stats: the counters, never counted themselves
    other,  // any other target: 404
};

inline constexpr std::size_t LEDGER_ENDPOINT_COUNT = 4;
inline constexpr std::size_t ENDPOINT_COUNT = static_cast<std::size_t>(Endpoint::other) + 1;

// Exact match on the whole target: a query string or a trailing slash makes it "other", so a
// client that mangles the path shows up in the counters instead of being served. A target in
// absolute form (what a proxy is sent) is matched by its path.
Endpoint endpoint_for_target(std::string_view target);

// "faucet", "transactions", "mixer", "paas", "ok", "stats", "other".
std::string_view endpoint_name(Endpoint endpoint);

// The ledger endpoint called `name` ("faucet", ...), if there is one.
std::optional<Endpoint> ledger_endpoint_named(std::string_view name);

bool is_ledger_endpoint(Endpoint endpoint);

// Checks a request body against the fields of a ledger endpoint: a JSON object with exactly the
// expected keys, each of the expected type, addresses as 40 lower-case hexadecimal digits.
// Returns nothing when the body is valid, else a short English reason.
std::optional<std::string> body_error(Endpoint endpoint, std::string_view body);

}  // namespace stand_in
