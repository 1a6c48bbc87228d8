// What the comparison's own programs share in reading their command lines: every option takes
// one value (--name value), and counts are whole numbers above zero.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tps::bench {

using OptionPairs = std::vector<std::pair<std::string_view, std::string_view>>;

// The arguments after the program's name as (name, value) pairs; nothing when the last one
// lacks its value.
inline std::optional<OptionPairs> option_pairs(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() % 2 != 0) {
        return std::nullopt;
    }
    OptionPairs pairs;
    for (std::size_t index = 0; index < args.size(); index += 2) {
        pairs.emplace_back(args[index], args[index + 1]);
    }
    return pairs;
}

// A whole number above zero, written out in full; nothing otherwise.
inline std::optional<std::uint64_t> positive_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value == 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tps::bench
