// The heading under which every reason the HTTP client cannot be built is reported: a proxy
// variable that does not parse, a TLS context that cannot be made, a loop that will not start.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace tps {

inline Error client_setup_error(std::vector<std::string> causes) {
    return Error{"failed to build the HTTP client", std::move(causes)};
}

}  // namespace tps
