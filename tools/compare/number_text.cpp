/*
 * Turns figures, ratios and intervals into text. Everything goes through fixed_text, whose
 * std::to_chars ignores the locale, so the point is always '.'.
 */
#include "number_text.hpp"

#include <charconv>
#include <cmath>

namespace tps {

std::string fixed_text(double value, int decimals) {
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A value too long for the buffer, such as 1e100 in fixed form, ends here.
    if (error != std::errc{}) {
        return "?";
    }
    return std::string(buffer, end);
}

std::string figure_text(double value) {
    std::string text = fixed_text(value, 2);
    // Zeros are dropped only after a point: "100.00" becomes "100", and "inf" is left alone.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

std::string ratio_text(double ratio) {
    return fixed_text(ratio, 3);
}

std::string interval_text(const RatioInterval& interval, double level) {
    return figure_text(level * 100) + "% interval " + ratio_text(interval.low) + "-" +
           ratio_text(interval.high);
}

}  // namespace tps
