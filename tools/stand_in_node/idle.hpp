// What a keep-alive connection left idle after an answer gets, when its endpoint's behaviour
// has an idle rule.
#pragma once

#include "behaviour.hpp"
#include "server_state.hpp"

namespace stand_in {

// Waits up to the rule's time for the first byte of a next request (or the client leaving),
// then acts as the rule says if none came. Returns whether the connection stays open; when it
// does, the next request is read as usual and the rule is not applied again until the next
// answer.
net::awaitable<bool> watch_idle(Connection& connection, const IdleRule& rule);

}  // namespace stand_in
