/*
 * Speaks the server side of a SOCKS5 handshake with each accepted client and, once a CONNECT is
 * granted, copies bytes both ways between that client and a loopback target. The listener hands
 * each client socket to `serve`, which reads the greeting and the request, resolves and checks the
 * address, connects, records the outcome, replies and then pumps. `State` joins the listener and
 * its tracked sockets with the host table, the request log and the tunnel count, these three under
 * one mutex. The checks come before the connect, so a target off loopback is refused without being
 * contacted.
 */
#include "support/socks5_relay.hpp"

#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace tps::test {

namespace {

constexpr std::uint8_t SOCKS_VERSION = 5;
constexpr std::uint8_t NO_AUTHENTICATION = 0;
constexpr std::uint8_t NO_ACCEPTABLE_METHOD = 0xff;
constexpr std::uint8_t CONNECT_COMMAND = 1;

// The numbers are wire values: `reply_bytes` writes them as they stand and `serve` stores them in
// `Socks5Request::reply`, so they cannot be renumbered.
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

constexpr std::size_t IPV4_SIZE = 4;
constexpr std::size_t IPV6_SIZE = 16;

// An IPv4 or IPv6 address with a port, as the sockets API takes and gives it.
struct Endpoint {
    sockaddr_storage storage{};

    int family() const { return storage.ss_family; }
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast)
    sockaddr* address() { return reinterpret_cast<sockaddr*>(&storage); }
    sockaddr_in& v4() { return *reinterpret_cast<sockaddr_in*>(&storage); }
    sockaddr_in6& v6() { return *reinterpret_cast<sockaddr_in6*>(&storage); }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    socklen_t size() const {
        return family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }
};

// Takes four bytes in network order, as they come off the wire or out of `inet_pton`. The port
// stays 0 until `set_port`.
Endpoint ipv4_endpoint(const void* address_bytes) {
    Endpoint endpoint;
    endpoint.v4().sin_family = AF_INET;
    std::memcpy(&endpoint.v4().sin_addr, address_bytes, IPV4_SIZE);
    return endpoint;
}

Endpoint ipv6_endpoint(const void* address_bytes) {
    Endpoint endpoint;
    endpoint.v6().sin6_family = AF_INET6;
    std::memcpy(&endpoint.v6().sin6_addr, address_bytes, IPV6_SIZE);
    return endpoint;
}

// An address literal, IPv4 or IPv6; none for anything else.
std::optional<Endpoint> parse_address(const std::string& text) {
    // Sized for IPv6 so that one buffer serves both tries; an IPv4 literal fills only the first
    // four bytes. `inet_pton` returns 1 only for a well-formed literal, so a host name falls
    // through to none.
    std::array<std::uint8_t, IPV6_SIZE> bytes{};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
        return ipv4_endpoint(bytes.data());
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
        return ipv6_endpoint(bytes.data());
    }
    return std::nullopt;
}

// The endpoint is taken by value because `v4()` and `v6()` are not const. IPv6 comes out in its
// short form: fifteen zero bytes and a 1 give "::1".
std::string address_text(Endpoint endpoint) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* const address = endpoint.family() == AF_INET6
                                    ? static_cast<const void*>(&endpoint.v6().sin6_addr)
                                    : static_cast<const void*>(&endpoint.v4().sin_addr);
    ::inet_ntop(endpoint.family(), address, text.data(), text.size());
    return text.data();
}

bool is_loopback(Endpoint endpoint) {
    if (endpoint.family() == AF_INET6) {
        return IN6_IS_ADDR_LOOPBACK(&endpoint.v6().sin6_addr);
    }
    return (ntohl(endpoint.v4().sin_addr.s_addr) >> 24) == IN_LOOPBACKNET;
}

void set_port(Endpoint& endpoint, std::uint16_t port) {
    if (endpoint.family() == AF_INET6) {
        endpoint.v6().sin6_port = htons(port);
    } else {
        endpoint.v4().sin_port = htons(port);
    }
}

// Turns the errno of a failed connect into the code the client is sent; whatever has no code of
// its own here becomes a general failure.
Reply reply_for(int error) {
    switch (error) {
        case ECONNREFUSED:
            return connection_refused;
        case EHOSTUNREACH:
            return host_unreachable;
        case ENETUNREACH:
            return network_unreachable;
        default:
            return general_failure;
    }
}

// Reads exactly `size` bytes; false when the client left first (or the relay stops).
bool read_exactly(int socket, void* into, std::size_t size) {
    auto* const bytes = static_cast<char*>(into);
    std::size_t got = 0;
    // With `size` 0 the loop is skipped and the result is true, so a greeting that lists no
    // methods, or a name of length 0, counts as read.
    while (got < size) {
        const ssize_t count = ::recv(socket, bytes + got, size - got, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(count);
    }
    return true;
}

bool write_all(int socket, const void* from, std::size_t size) {
    const auto* const bytes = static_cast<const char*>(from);
    std::size_t sent = 0;
    while (sent < size) {
        // `send` may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return; without it SIGPIPE would by default end the whole test
        // process.
        const ssize_t count = ::send(socket, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

struct Socks5Relay::State {
    LoopbackListener loop;

    // Guards the three members below, which serving threads and the test's own thread both use;
    // mutable so that const readers can lock it.
    mutable std::mutex mutex;
    std::map<std::string, std::string> hosts;  // name -> address literal
    std::vector<Socks5Request> requests;
    std::size_t tunnels = 0;

    // The address a requested host name stands for: an address literal as it is, else the
    // table's entry; never a DNS query.
    std::optional<Endpoint> resolve(const std::string& name) const {
        if (const auto literal = parse_address(name)) {
            return literal;
        }
        // Reached only for text that is not a literal, so a table entry whose name is itself an
        // address literal is never consulted.
        const std::lock_guard lock(mutex);
        const auto found = hosts.find(name);
        if (found == hosts.end()) {
            return std::nullopt;
        }
        // `map_host` lets in only text that parses, so a name found in the table does yield an
        // address.
        return parse_address(found->second);
    }

    void record(const Socks5Request& request, bool tunnel) {
        const std::lock_guard lock(mutex);
        requests.push_back(request);
        tunnels += tunnel ? 1 : 0;
    }
};

namespace {

// Half-closes, then reads what the client still sends until it closes (bounded in bytes; the
// relay's stop ends the wait otherwise).
void finish(int socket) {
    ::shutdown(socket, SHUT_WR);
    std::array<char, 4096> sink{};
    std::size_t drained = 0;
    // The limit is checked between reads, so the total can pass it by up to 4095 bytes.
    while (drained < DRAIN_LIMIT) {
        const ssize_t count = ::recv(socket, sink.data(), sink.size(), 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        drained += static_cast<std::size_t>(count);
    }
}

// Copies one direction; the end of it is passed on as a half-close, so that a request sent
// with a FIN after it still gets its answer back. A failed write ends both directions.
void pump(int from, int to) {
    std::array<char, 16384> buffer{};
    while (true) {
        const ssize_t count = ::recv(from, buffer.data(), buffer.size(), 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // End of stream and a read error both lead to the half-close below. The opposite direction
        // is left running and ends by itself.
        if (count <= 0) {
            break;
        }
        // Shutting down both sockets also wakes the other `pump`, which may be blocked in `recv`;
        // otherwise the join in `serve` could wait on it indefinitely.
        if (!write_all(to, buffer.data(), static_cast<std::size_t>(count))) {
            ::shutdown(from, SHUT_RDWR);
            ::shutdown(to, SHUT_RDWR);
            return;
        }
    }
    ::shutdown(to, SHUT_WR);
}

// Lays out version, code, a reserved zero, address type, address and port: 10 bytes for IPv4, 22
// for IPv6. The port goes high byte first, so 8080 (0x1f90) becomes 1f 90.
std::vector<std::uint8_t> reply_bytes(Reply code, Endpoint bound) {
    std::vector<std::uint8_t> bytes = {SOCKS_VERSION, code, 0};
    std::uint16_t port = 0;
    if (bound.family() == AF_INET6) {
        bytes.push_back(ipv6_byte);
        const auto* const address = bound.v6().sin6_addr.s6_addr;
        bytes.insert(bytes.end(), address, address + IPV6_SIZE);
        port = ntohs(bound.v6().sin6_port);
    } else {
        bytes.push_back(ipv4_byte);
        std::array<std::uint8_t, IPV4_SIZE> address{};
        std::memcpy(address.data(), &bound.v4().sin_addr, IPV4_SIZE);
        bytes.insert(bytes.end(), address.begin(), address.end());
        port = ntohs(bound.v4().sin_port);
    }
    bytes.push_back(static_cast<std::uint8_t>(port >> 8));
    bytes.push_back(static_cast<std::uint8_t>(port & 0xff));
    return bytes;
}

bool write_reply(int client, Reply code, Endpoint bound) {
    const std::vector<std::uint8_t> reply = reply_bytes(code, bound);
    return write_all(client, reply.data(), reply.size());
}

// A socket connected to `target`, counted among those the relay's stop shuts down; none when
// the connect failed (`code` says why) or the relay stops. `bound` is its local address.
std::optional<int> connect_target(Socks5Relay::State& state, Endpoint target, Reply& code,
                                  Endpoint& bound) {
    const int socket = ::socket(target.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        code = general_failure;
        return std::nullopt;
    }
    // Tracked before the connect, so that a stop can reach it from then on. If tracking is refused
    // the socket is still ours alone and gets a plain close, and `code` stays untouched.
    if (!track_socket(state.loop, socket)) {
        ::close(socket);
        return std::nullopt;
    }
    // On loopback a connect completes or fails at once. A stop that came before it began found
    // nothing to shut down, hence the second look.
    if (::connect(socket, target.address(), target.size()) != 0) {
        code = reply_for(errno);
    } else if (socklen_t length = sizeof bound.storage;
               ::getsockname(socket, bound.address(), &length) != 0) {
        code = general_failure;
    }
    // `code` must come in as `succeeded`, and only a failure changes it. None returned with `code`
    // still `succeeded` therefore means that the relay stops.
    if (code != succeeded || is_stopping(state.loop)) {
        close_tracked(state.loop, socket);
        // `getsockname` may have filled this already; cleared, so that no address goes out with a
        // refusal.
        bound = Endpoint{};
        return std::nullopt;
    }
    return socket;
}

// Handles one client from greeting to the end of its tunnel. No path closes `client` here; an
// early return just hands control back to the caller. A client that leaves midway or speaks
// another version gets no reply.
void serve(Socks5Relay::State& state, int client) {
    // Method selection: only "no authentication" is offered.
    std::array<std::uint8_t, 2> greeting{};
    if (!read_exactly(client, greeting.data(), greeting.size()) || greeting[0] != SOCKS_VERSION) {
        return;
    }
    // The count is one byte, 0 to 255. With 0 the list stays empty, nothing matches and the client
    // is told that no method is acceptable.
    std::vector<std::uint8_t> methods(greeting[1]);
    if (!read_exactly(client, methods.data(), methods.size())) {
        return;
    }
    const bool acceptable = std::ranges::find(methods, NO_AUTHENTICATION) != methods.end();
    const std::array<std::uint8_t, 2> choice = {
        SOCKS_VERSION, acceptable ? NO_AUTHENTICATION : NO_ACCEPTABLE_METHOD};
    if (!write_all(client, choice.data(), choice.size())) {
        return;
    }
    if (!acceptable) {
        finish(client);
        return;
    }

    // The request: VER CMD RSV ATYP, the address, the port.
    std::array<std::uint8_t, 4> head{};
    if (!read_exactly(client, head.data(), head.size()) || head[0] != SOCKS_VERSION) {
        return;
    }
    Socks5Request request;
    request.command = head[1];
    std::optional<Endpoint> address;
    switch (head[3]) {
        case ipv4_byte: {
            std::array<std::uint8_t, IPV4_SIZE> bytes{};
            if (!read_exactly(client, bytes.data(), bytes.size())) {
                return;
            }
            address = ipv4_endpoint(bytes.data());
            request.address_type = Socks5Request::AddressType::ipv4;
            request.host = address_text(*address);
            break;
        }
        case domain_byte: {
            std::uint8_t length = 0;
            if (!read_exactly(client, &length, 1)) {
                return;
            }
            std::string name(length, '\0');
            if (!read_exactly(client, name.data(), name.size())) {
                return;
            }
            // An unknown name leaves `address` empty, but reading goes on to the port, so that the
            // request is recorded whole before it is refused.
            address = state.resolve(name);
            request.address_type = Socks5Request::AddressType::domain;
            request.host = std::move(name);
            break;
        }
        case ipv6_byte: {
            std::array<std::uint8_t, IPV6_SIZE> bytes{};
            if (!read_exactly(client, bytes.data(), bytes.size())) {
                return;
            }
            address = ipv6_endpoint(bytes.data());
            request.address_type = Socks5Request::AddressType::ipv6;
            request.host = address_text(*address);
            break;
        }
        default:
            // The rest of the request cannot be told apart from what follows: answer and end.
            if (write_reply(client, address_type_not_supported, Endpoint{})) {
                finish(client);
            }
            return;
    }
    std::array<std::uint8_t, 2> port_bytes{};
    if (!read_exactly(client, port_bytes.data(), port_bytes.size())) {
        return;
    }
    // High byte first: 1f 90 gives 0x1f << 8 | 0x90, which is 8080.
    request.port = static_cast<std::uint16_t>(port_bytes[0] << 8 | port_bytes[1]);

    // The first check that fails decides, so another command for an unknown name gets 7, not 4.
    // The order also keeps `*address` from being read while it is empty.
    Reply code = succeeded;
    if (request.command != CONNECT_COMMAND) {
        code = command_not_supported;
    } else if (!address) {
        code = host_unreachable;
    } else if (!is_loopback(*address)) {
        code = not_allowed;
    }
    Endpoint bound;
    std::optional<int> target;
    if (code == succeeded) {
        set_port(*address, request.port);
        target = connect_target(state, *address, code, bound);
        if (!target && code == succeeded) {
            return;  // the relay stops
        }
    }
    request.reply = code;
    // Recorded before the reply goes out, so a client that has its reply can already find its
    // request in `requests()`. A tunnel is therefore counted even if writing the reply then fails.
    state.record(request, code == succeeded);

    if (!write_reply(client, code, bound)) {
        if (target) {
            close_tracked(state.loop, *target);
        }
        return;
    }
    if (!target) {
        finish(client);
        return;
    }
    // This thread carries client to target and `back` carries the answers. The lambda refers to
    // locals of this call, which the join below keeps alive for as long as it needs them.
    std::thread back([&] { pump(*target, client); });
    pump(client, *target);
    back.join();
    // Closed only after both directions have ended; earlier, the other `pump` could be left using
    // a descriptor number that has been given to a new socket.
    close_tracked(state.loop, *target);
}

}  // namespace

Socks5Relay::Socks5Relay() : state_(std::make_unique<State>()) {
    State& state = *state_;
    // Entered without the lock, which works only because listening has not begun. The handler
    // below keeps a reference to the heap-held `State`, so that object must stay put until the
    // listener has stopped.
    state.hosts.emplace("localhost", "127.0.0.1");
    start_listening(state.loop, "SOCKS5 relay",
                    [&state](int client, std::uint64_t /*number*/) { serve(state, client); });
}

Socks5Relay::~Socks5Relay() {
    // Must come before `state_` is destroyed, since the serving threads use it to the end.
    stop_listening(state_->loop);
}

std::uint16_t Socks5Relay::port() const {
    return state_->loop.port;
}

std::string Socks5Relay::url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(state_->loop.port);
}

void Socks5Relay::map_host(const std::string& name, const std::string& address) {
    // Refused here rather than at the first request. An address off loopback is accepted at this
    // point, but `serve` then answers requests for it with "not allowed".
    if (!parse_address(address)) {
        throw std::invalid_argument("SOCKS5 relay: not an address: " + address);
    }
    const std::lock_guard lock(state_->mutex);
    // A second call for the same name replaces the first, and "localhost" can be remapped too.
    state_->hosts.insert_or_assign(name, address);
}

std::vector<Socks5Request> Socks5Relay::requests() const {
    // The copy is made under the lock, because serving threads may be appending meanwhile.
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t Socks5Relay::tunnels() const {
    const std::lock_guard lock(state_->mutex);
    return state_->tunnels;
}

std::size_t Socks5Relay::connections() const {
    return accepted_count(state_->loop);
}

}  // namespace tps::test
