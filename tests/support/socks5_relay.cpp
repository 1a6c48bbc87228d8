#include "support/socks5_relay.hpp"

#include "support/loopback_listener.hpp"

#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>

namespace tps::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::uint8_t SOCKS_VERSION = 5;
constexpr std::uint8_t NO_AUTHENTICATION = 0;
constexpr std::uint8_t NO_ACCEPTABLE_METHOD = 0xff;
constexpr std::uint8_t CONNECT_COMMAND = 1;

enum Reply : std::uint8_t {
    succeeded = 0,
    general_failure = 1,
    not_allowed = 2,
    network_unreachable = 3,
    host_unreachable = 4,
    connection_refused = 5,
    command_not_supported = 7,
    address_type_not_supported = 8,
};

enum AddressTypeByte : std::uint8_t { ipv4_byte = 1, domain_byte = 3, ipv6_byte = 4 };

// What a closing side still reads, so that its last reply is not lost to a reset.
constexpr std::size_t DRAIN_LIMIT = std::size_t{64} * 1024;

using Socket = std::shared_ptr<tcp::socket>;

Reply reply_for(const error_code& ec) {
    if (ec == net::error::connection_refused) {
        return connection_refused;
    }
    if (ec == net::error::host_unreachable) {
        return host_unreachable;
    }
    if (ec == net::error::network_unreachable) {
        return network_unreachable;
    }
    return general_failure;
}

}  // namespace

struct Socks5Relay::State {
    LoopbackListener loop;

    // Touched on the relay's thread only: every socket it opened, closed when it stops.
    std::vector<std::weak_ptr<tcp::socket>> sockets;

    mutable std::mutex mutex;
    std::map<std::string, net::ip::address> hosts;
    std::vector<Socks5Request> requests;
    std::size_t tunnels = 0;
    std::size_t connections = 0;

    Socket adopt(tcp::socket opened) {
        std::erase_if(sockets, [](const std::weak_ptr<tcp::socket>& s) { return s.expired(); });
        auto socket = std::make_shared<tcp::socket>(std::move(opened));
        sockets.push_back(socket);
        return socket;
    }

    Socket open_socket() { return adopt(tcp::socket(loop.io)); }

    void close_sockets() {
        error_code ignored;
        for (const auto& weak : sockets) {
            if (const Socket socket = weak.lock()) {
                socket->close(ignored);
            }
        }
    }

    // The address a requested host name stands for: an address literal as it is, else the
    // table's entry; never a DNS query.
    std::optional<net::ip::address> resolve(const std::string& name) const {
        error_code ec;
        const net::ip::address literal = net::ip::make_address(name, ec);
        if (!ec) {
            return literal;
        }
        const std::lock_guard lock(mutex);
        const auto found = hosts.find(name);
        if (found == hosts.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    void record(const Socks5Request& request, bool tunnel) {
        const std::lock_guard lock(mutex);
        requests.push_back(request);
        tunnels += tunnel ? 1 : 0;
    }
};

namespace {

// Half-closes, then reads what the client still sends until it closes (bounded in bytes; the
// relay's stop ends the wait otherwise), and closes.
net::awaitable<void> finish(Socket socket) {
    error_code ec;
    socket->shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 4096> sink{};
    std::size_t drained = 0;
    while (!ec && drained < DRAIN_LIMIT) {
        std::size_t count = 0;
        std::tie(ec, count) = co_await socket->async_read_some(net::buffer(sink), USE_TUPLE);
        drained += count;
    }
    socket->close(ec);
}

// Copies one direction; the end of it is passed on as a half-close, so that a request sent
// with a FIN after it still gets its answer back.
net::awaitable<void> pump(Socket from, Socket to) {
    std::array<char, 16384> buffer{};
    while (true) {
        const auto [read_error, count] =
            co_await from->async_read_some(net::buffer(buffer), USE_TUPLE);
        if (read_error) {
            break;
        }
        const auto [write_error, written] =
            co_await net::async_write(*to, net::buffer(buffer.data(), count), USE_TUPLE);
        if (write_error) {
            error_code ignored;
            from->close(ignored);
            to->close(ignored);
            co_return;
        }
    }
    error_code ignored;
    to->shutdown(tcp::socket::shutdown_send, ignored);
}

std::vector<std::uint8_t> reply_bytes(Reply code, const tcp::endpoint& bound) {
    std::vector<std::uint8_t> bytes = {SOCKS_VERSION, code, 0};
    if (bound.address().is_v6()) {
        bytes.push_back(ipv6_byte);
        const auto address = bound.address().to_v6().to_bytes();
        bytes.insert(bytes.end(), address.begin(), address.end());
    } else {
        bytes.push_back(ipv4_byte);
        const auto address = bound.address().to_v4().to_bytes();
        bytes.insert(bytes.end(), address.begin(), address.end());
    }
    bytes.push_back(static_cast<std::uint8_t>(bound.port() >> 8));
    bytes.push_back(static_cast<std::uint8_t>(bound.port() & 0xff));
    return bytes;
}

// Reads exactly `buffer`'s size; false when the client left first.
net::awaitable<bool> read_exactly(tcp::socket& socket, net::mutable_buffer buffer) {
    const auto [ec, count] = co_await net::async_read(socket, buffer, USE_TUPLE);
    co_return !ec;
}

net::awaitable<void> serve(Socks5Relay::State& state, Socket client) {
    // Method selection: only "no authentication" is offered.
    std::array<std::uint8_t, 2> greeting{};
    if (!co_await read_exactly(*client, net::buffer(greeting)) || greeting[0] != SOCKS_VERSION) {
        co_return;
    }
    std::vector<std::uint8_t> methods(greeting[1]);
    if (!co_await read_exactly(*client, net::buffer(methods))) {
        co_return;
    }
    const bool acceptable = std::ranges::find(methods, NO_AUTHENTICATION) != methods.end();
    const std::array<std::uint8_t, 2> choice = {
        SOCKS_VERSION, acceptable ? NO_AUTHENTICATION : NO_ACCEPTABLE_METHOD};
    if (const auto [ec, count] = co_await net::async_write(*client, net::buffer(choice), USE_TUPLE);
        ec) {
        co_return;
    }
    if (!acceptable) {
        co_await finish(client);
        co_return;
    }

    // The request: VER CMD RSV ATYP, the address, the port.
    std::array<std::uint8_t, 4> head{};
    if (!co_await read_exactly(*client, net::buffer(head)) || head[0] != SOCKS_VERSION) {
        co_return;
    }
    Socks5Request request;
    request.command = head[1];
    std::optional<net::ip::address> address;
    switch (head[3]) {
        case ipv4_byte: {
            net::ip::address_v4::bytes_type bytes{};
            if (!co_await read_exactly(*client, net::buffer(bytes))) {
                co_return;
            }
            address = net::ip::address_v4(bytes);
            request.address_type = Socks5Request::AddressType::ipv4;
            request.host = address->to_string();
            break;
        }
        case domain_byte: {
            std::uint8_t length = 0;
            if (!co_await read_exactly(*client, net::buffer(&length, 1))) {
                co_return;
            }
            std::string name(length, '\0');
            if (!co_await read_exactly(*client, net::buffer(name))) {
                co_return;
            }
            address = state.resolve(name);
            request.address_type = Socks5Request::AddressType::domain;
            request.host = std::move(name);
            break;
        }
        case ipv6_byte: {
            net::ip::address_v6::bytes_type bytes{};
            if (!co_await read_exactly(*client, net::buffer(bytes))) {
                co_return;
            }
            address = net::ip::address_v6(bytes);
            request.address_type = Socks5Request::AddressType::ipv6;
            request.host = address->to_string();
            break;
        }
        default: {
            // The rest of the request cannot be told apart from what follows: answer and end.
            const auto refusal = reply_bytes(address_type_not_supported, {});
            const auto [ec, count] =
                co_await net::async_write(*client, net::buffer(refusal), USE_TUPLE);
            if (!ec) {
                co_await finish(client);
            }
            co_return;
        }
    }
    std::array<std::uint8_t, 2> port_bytes{};
    if (!co_await read_exactly(*client, net::buffer(port_bytes))) {
        co_return;
    }
    request.port = static_cast<std::uint16_t>(port_bytes[0] << 8 | port_bytes[1]);

    Reply code = succeeded;
    if (request.command != CONNECT_COMMAND) {
        code = command_not_supported;
    } else if (!address) {
        code = host_unreachable;
    } else if (!address->is_loopback()) {
        code = not_allowed;
    }
    if (state.loop.stopped) {
        co_return;  // a connect now would open a socket that nothing closes
    }
    const Socket target = state.open_socket();
    tcp::endpoint bound;
    if (code == succeeded) {
        const auto [ec] =
            co_await target->async_connect(tcp::endpoint(*address, request.port), USE_TUPLE);
        error_code local_error;
        bound = ec ? tcp::endpoint{} : target->local_endpoint(local_error);
        code = ec ? reply_for(ec) : local_error ? general_failure : succeeded;
    }
    request.reply = code;
    state.record(request, code == succeeded);

    const auto reply = reply_bytes(code, bound);
    if (const auto [ec, count] = co_await net::async_write(*client, net::buffer(reply), USE_TUPLE);
        ec) {
        co_return;
    }
    if (code != succeeded) {
        co_await finish(client);
        co_return;
    }
    net::co_spawn(state.loop.io, pump(client, target), net::detached);
    net::co_spawn(state.loop.io, pump(target, client), net::detached);
}

}  // namespace

Socks5Relay::Socks5Relay() : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.hosts.emplace("localhost", net::ip::make_address("127.0.0.1"));
    start_listening(state.loop, "SOCKS5 relay", [&state](tcp::socket socket) {
        {
            const std::lock_guard lock(state.mutex);
            ++state.connections;
        }
        net::co_spawn(state.loop.io, serve(state, state.adopt(std::move(socket))), net::detached);
    });
}

Socks5Relay::~Socks5Relay() {
    State& state = *state_;
    stop_listening(state.loop, [&state] { state.close_sockets(); });
}

std::uint16_t Socks5Relay::port() const {
    return state_->loop.port;
}

std::string Socks5Relay::url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(state_->loop.port);
}

void Socks5Relay::map_host(const std::string& name, const std::string& address) {
    const net::ip::address parsed = net::ip::make_address(address);
    const std::lock_guard lock(state_->mutex);
    state_->hosts.insert_or_assign(name, parsed);
}

std::vector<Socks5Request> Socks5Relay::requests() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t Socks5Relay::tunnels() const {
    const std::lock_guard lock(state_->mutex);
    return state_->tunnels;
}

std::size_t Socks5Relay::connections() const {
    const std::lock_guard lock(state_->mutex);
    return state_->connections;
}

}  // namespace tps::test
