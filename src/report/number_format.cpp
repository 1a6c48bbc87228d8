#include "report/number_format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace tps {

std::string format_fixed(double value, int places) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // std::to_chars in fixed form writes the exact binary value rounded to `places`
    // digits, halves to even, with no exponent. The largest finite double has 309
    // integer digits; the buffer grows only if that and the requested places do not fit.
    std::string text(320 + static_cast<std::size_t>(std::max(places, 0)), '\0');
    for (;;) {
        const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value,
                                                std::chars_format::fixed, places);
        if (error == std::errc{}) {
            text.resize(static_cast<std::size_t>(end - text.data()));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

std::string format_unsigned(WholeMillis value) {
    // The standard library offers no to_chars for 128-bit integers in strict C++20, so the
    // digits are produced here, least significant first.
    std::array<char, 40> digits{};  // 2^128 - 1 has 39 decimal digits
    auto first = digits.end();
    do {
        --first;
        *first = static_cast<char>('0' + static_cast<int>(value % 10U));
        value /= 10U;
    } while (value != 0U);
    return {first, digits.end()};
}

}  // namespace tps
