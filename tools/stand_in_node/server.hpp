// The stand-in's listener: accepts connections on one event loop run by any number of threads,
// and stops them all on request.
#pragma once

#include "server_state.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace stand_in {

// Opens, binds and listens. Returns an English reason on failure.
std::string open_acceptor(tcp::acceptor& acceptor, const std::string& address, std::uint16_t port);

// Accepts until the acceptor is closed; every connection runs on its own strand.
net::awaitable<void> accept_connections(Server& server, net::io_context& io_context,
                                        tcp::acceptor& acceptor);

// Stops accepting, closes every connection and lets their coroutines finish (they log what was
// left unanswered), then calls `done` so the caller can drop its last pending work (the signal
// wait); stops the event loop outright if that takes longer than a few seconds.
void begin_stop(Server& server, net::io_context& io_context, tcp::acceptor& acceptor,
                std::function<void()> done);

}  // namespace stand_in
