#pragma once

#include <memory>
#include <string>

#include "http/client.hpp"

namespace tps {

// Where the node's operations go: the run's one HTTP client and the node's base address.
// Every request URL is `base_url` followed by an endpoint path.
struct NodeApi {
    std::shared_ptr<HttpClient> client;
    std::string base_url;
};

}  // namespace tps
