#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tps {

// The value of option `name` at arguments[i]: after its '=' ("--name=value"), or the next
// argument ("--name value"), which `i` then moves past. None when neither is there.
inline std::optional<std::string> option_value(const std::vector<std::string>& arguments,
                                               std::size_t& i, std::string_view name) {
    const std::string& argument = arguments[i];
    if (name.size() < argument.size()) {
        return argument.substr(name.size() + 1);
    }
    if (i + 1 < arguments.size()) {
        return arguments[++i];
    }
    return std::nullopt;
}

}  // namespace tps
