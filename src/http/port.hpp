#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tps {

// A TCP port as a URL spells it: 1 to 65535 in decimal digits, nothing else. (A URL parser
// accepts any digits there and wraps larger numbers round.)
inline std::optional<std::uint16_t> port_of(std::string_view digits) {
    unsigned value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc{} || stop != end || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace tps
