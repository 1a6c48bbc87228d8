#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Compact JSON values, appended to a body under construction, or written at a position that is
// known to have room for them (the write_ forms, which return the end of what they wrote).
namespace tps::json {

// The most bytes the write_ forms take: a text of n bytes at most 2 + 6n (every byte a
// "\u00XX" escape), an integer 20 digits, a double 24 characters ("-1.2345678901234567e-308").
constexpr std::size_t string_room(std::size_t text_size) {
    return 2 + 6 * text_size;
}
inline constexpr std::size_t UNSIGNED_ROOM = 20;
inline constexpr std::size_t DOUBLE_ROOM = 24;

// A JSON string: quote, backslash and control characters escaped; everything else,
// "/" , U+007F and non-ASCII included, copied unchanged.
void append_string(std::string& out, std::string_view text);
char* write_string(char* at, std::string_view text);

// Decimal digits, no sign, no leading zeros.
void append_unsigned(std::string& out, std::uint64_t value);
char* write_unsigned(char* at, std::uint64_t value);

// The integer, or null when absent.
void append_optional_unsigned(std::string& out, std::optional<std::uint32_t> value);
char* write_optional_unsigned(char* at, std::optional<std::uint32_t> value);

// The shortest digits that read back as the same double, laid out as 0.001, 100.0,
// 12.5, 1e16, 1e-6, 1.5e-7, 0.0, -0.0; NaN and infinities as null.
void append_double(std::string& out, double value);
char* write_double(char* at, double value);

}  // namespace tps::json
