// Waiting on one connection's socket, and closing it without losing what was written.
#pragma once

#include "server_state.hpp"

namespace stand_in {

// Closing a socket that still holds unread input makes the kernel send a reset, which can
// destroy an answer still on its way to the client; so half-close, drain what the client
// sends (bounded in time and bytes), then close.
net::awaitable<void> close_gracefully(Connection& connection);

// Closes with a reset instead of a FIN (SO_LINGER 0), whatever is still unsent or unread.
void close_abruptly(Connection& connection);

// Reads and drops whatever arrives until the client closes or the server stops the
// connection: this wait has no other end by design.
net::awaitable<void> wait_until_client_leaves(Connection& connection);

// Waits for the connection's timer, unless the client leaves first; true when the timer
// expired. Nothing more is expected from a client while an answer is on its way to it, so its
// end turning readable means it has closed (or misbehaves): the connection is closed at once,
// and the counters show what the client really holds open, not what a server would notice
// only at its next write.
net::awaitable<bool> timer_while_client_stays(Connection& connection);

}  // namespace stand_in
