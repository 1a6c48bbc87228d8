// The scaffolding of an in-process test server: one event loop on a thread of its own, and a
// listener on 127.0.0.1 that hands every connection it accepts to the server until it stops.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

namespace tps::test {

// Every wait of the in-process servers hands its error back instead of throwing it.
inline constexpr auto USE_TUPLE = boost::asio::as_tuple(boost::asio::use_awaitable);

struct LoopbackListener {
    boost::asio::io_context io{1};
    boost::asio::ip::tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::thread thread;
    // Set on the loop's thread when the server stops: from then on nothing may open a socket,
    // since nothing would close it.
    bool stopped = false;
};

// Called on the loop's thread with each accepted connection.
using AcceptHandler = std::function<void(boost::asio::ip::tcp::socket)>;

// Listens on 127.0.0.1 on a free port, then runs the loop on its own thread and accepts until
// stop_listening. Throws std::runtime_error "<server> cannot listen on 127.0.0.1: <reason>".
void start_listening(LoopbackListener& listener, std::string_view server, AcceptHandler on_accept);

// On the loop's thread: marks the server stopped, closes the listener and calls
// `close_connections`, which must close every socket the server opened; that ends every
// coroutine, and with them the loop's work. Then joins the thread.
void stop_listening(LoopbackListener& listener, std::function<void()> close_connections);

}  // namespace tps::test
