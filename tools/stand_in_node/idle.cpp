#include "idle.hpp"

#include "connection_io.hpp"

#include <string_view>

namespace stand_in {
namespace {

// A whole answer that looks like any other, so only a client that watches its idle
// connections can tell that nobody asked for it.
constexpr std::string_view STRAY_ANSWER = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

}  // namespace

net::awaitable<bool> watch_idle(Connection& connection, const IdleRule& rule) {
    connection.timer.expires_after(std::chrono::milliseconds(rule.after_ms));
    if (!co_await timer_while_client_stays(connection)) {
        // A request (or the client's leaving) came first; a stopping server cancels the timer
        // and closes the socket, which the next read finds.
        co_return true;
    }
    switch (rule.action) {
        case IdleAction::close:
            co_await close_gracefully(connection);
            co_return false;
        case IdleAction::reset:
            close_abruptly(connection);
            co_return false;
        case IdleAction::stray: {
            const auto [ec, count] =
                co_await net::async_write(connection.socket, net::buffer(STRAY_ANSWER), USE_TUPLE);
            co_return !ec;
        }
    }
    co_return false;
}

}  // namespace stand_in
