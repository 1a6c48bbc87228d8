// One connection's life: read a request, act as the endpoint's behaviour says, repeat.
#pragma once

#include "server_state.hpp"

#include <memory>

namespace stand_in {

// Runs on the connection's strand until the client leaves, an answer closes the connection,
// the input is not HTTP, or the server stops.
net::awaitable<void> serve_connection(Server& server, std::shared_ptr<Connection> connection);

}  // namespace stand_in
