// A SOCKS5 proxy for tests (CONNECT only, no authentication), in this process on its own
// thread. It records what each client asked for, so that a test can tell a proxy that was
// handed a host name from one that was handed an address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tps::test {

// What one client asked for, as it was on the wire.
struct Socks5Request {
    enum class AddressType { ipv4, domain, ipv6 };

    std::uint8_t command = 0;  // 1 is CONNECT, the only one carried out
    AddressType address_type = AddressType::ipv4;
    std::string host;  // dotted IPv4, the name as sent, or IPv6 text ("::1")
    std::uint16_t port = 0;
    std::uint8_t reply = 0;  // the reply code sent back: 0 succeeded, else why not
};

class Socks5Relay {
  public:
    // Listens on 127.0.0.1 on a free port and serves at once. Throws std::runtime_error when
    // it cannot listen.
    Socks5Relay();
    // Closes the listener and every tunnel, and joins the thread.
    ~Socks5Relay();
    Socks5Relay(const Socks5Relay&) = delete;
    Socks5Relay& operator=(const Socks5Relay&) = delete;

    std::uint16_t port() const;
    // "socks5://127.0.0.1:PORT", or with another scheme such as "socks5h".
    std::string url(const std::string& scheme = "socks5") const;

    // Host names are never looked up in DNS: a name resolves only through this table, which
    // starts with "localhost" -> 127.0.0.1; an unknown name gets "host unreachable" (4).
    // Targets off loopback are refused ("not allowed", 2), so no test can reach out of the
    // machine through the relay.
    void map_host(const std::string& name, const std::string& address);

    // Every request whose address could be read, in arrival order.
    std::vector<Socks5Request> requests() const;
    // Tunnels opened: CONNECTs answered with success.
    std::size_t tunnels() const;
    // Client connections accepted.
    std::size_t connections() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace tps::test
