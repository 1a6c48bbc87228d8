#include "support/loopback_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace tps::test {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

net::awaitable<void> accept_until_stopped(LoopbackListener& listener, AcceptHandler on_accept) {
    while (true) {
        tcp::socket socket(listener.io);
        const auto [ec] = co_await listener.acceptor.async_accept(socket, USE_TUPLE);
        // An accept that completed just before the stop brings a socket nothing would close.
        if (ec || listener.stopped) {
            co_return;
        }
        on_accept(std::move(socket));
    }
}

}  // namespace

void start_listening(LoopbackListener& listener, std::string_view server, AcceptHandler on_accept) {
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    boost::system::error_code ec;
    listener.acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        listener.acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        listener.acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error(std::string(server) +
                                 " cannot listen on 127.0.0.1: " + ec.message());
    }
    listener.port = listener.acceptor.local_endpoint().port();
    net::co_spawn(listener.io, accept_until_stopped(listener, std::move(on_accept)), net::detached);
    listener.thread = std::thread([&listener] { listener.io.run(); });
}

void stop_listening(LoopbackListener& listener, std::function<void()> close_connections) {
    net::post(listener.io, [&listener, close = std::move(close_connections)] {
        listener.stopped = true;
        boost::system::error_code ignored;
        listener.acceptor.close(ignored);
        close();
    });
    listener.thread.join();
}

}  // namespace tps::test
