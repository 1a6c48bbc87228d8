// Proxy variables for a test, without touching the process environment.
#pragma once

#include <map>
#include <string>

#include "http/proxy.hpp"

namespace tps::test {

using Environment = std::map<std::string, std::string>;

// Looks names up in `environment` (a copy): a variable not in it is unset.
inline EnvironmentLookup lookup_in(const Environment& environment) {
    return [environment](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

}  // namespace tps::test
