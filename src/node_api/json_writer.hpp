#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Compact JSON values, appended to a body under construction.
namespace tps::json {

// A JSON string: quote, backslash and control characters escaped; everything else,
// "/" , U+007F and non-ASCII included, copied unchanged.
void append_string(std::string& out, std::string_view text);

// Decimal digits, no sign, no leading zeros.
void append_unsigned(std::string& out, std::uint64_t value);

// The integer, or null when absent.
void append_optional_unsigned(std::string& out, std::optional<std::uint32_t> value);

// The shortest digits that read back as the same double, laid out as 0.001, 100.0,
// 12.5, 1e16, 1e-6, 1.5e-7, 0.0, -0.0; NaN and infinities as null.
void append_double(std::string& out, double value);

}  // namespace tps::json
