// The SOCKS5 relay of the test support, driven byte by byte through to a stand-in node.
#include "support/socks5_relay.hpp"
#include "support/loopback_listener.hpp"
#include "support/raw_connection.hpp"
#include "support/sample_bodies.hpp"
#include "support/stand_in.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tps::test {
namespace {

using namespace samples;
using Clock = std::chrono::steady_clock;
using AddressType = Socks5Request::AddressType;

// Plain char, so that they can go straight into the byte strings built below.
constexpr char IPV4_TYPE = 1;
constexpr char DOMAIN_TYPE = 3;
constexpr char IPV6_TYPE = 4;

// Version 5, one method: no authentication.
constexpr std::string_view GREETING("\x05\x01\x00", 3);
// The lengths are spelled out because these literals contain zero bytes: without them this view
// would end after one byte and `LOOPBACK_V6` would be empty.
constexpr std::string_view METHOD_CHOSEN("\x05\x00", 2);
constexpr std::string_view LOOPBACK_V4("\x7f\x00\x00\x01", 4);
constexpr std::string_view LOOPBACK_V6("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

// Builds version, command, reserved zero, type, address and port; only a domain name gets a length
// byte in front. A CONNECT to "localhost" on port 8080 is 05 01 00 03, 09, the nine letters, then
// 1f 90: 16 bytes.
std::string request_bytes(char command, char type, std::string_view address, std::uint16_t port) {
    std::string bytes = {'\x05', command, '\x00', type};
    if (type == DOMAIN_TYPE) {
        bytes += static_cast<char>(address.size());
    }
    bytes += address;
    bytes += static_cast<char>(port >> 8);
    bytes += static_cast<char>(port & 0xff);
    return bytes;
}

std::string connect_bytes(char type, std::string_view address, std::uint16_t port) {
    return request_bytes('\x01', type, address, port);
}

// Exactly `size` bytes, or what came before the peer closed or `timeout` passed.
std::string receive_exactly(RawConnection& raw, std::size_t size,
                            std::chrono::milliseconds timeout = 5s) {
    // The deadline is looked at between short reads, so a peer that sends too little makes the
    // caller's comparison fail instead of hanging the test.
    const auto deadline = Clock::now() + timeout;
    std::string received;
    while (received.size() < size && !raw.peer_closed && Clock::now() < deadline) {
        received += raw.receive_some(100ms);
    }
    return received;
}

std::string faucet_request() {
    return "POST " + std::string(FAUCET_PATH) +
           " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(FAUCET_BODY.size()) +
           "\r\n\r\n" + std::string(FAUCET_BODY);
}

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
std::uint16_t closed_port() {
    // Filled in by the call below, whose socket is closed at once. A connect to the port is then
    // refused, which the relay reports as code 5.
    std::uint16_t port = 0;
    ::close(listen_on_loopback("closed_port", port));
    return port;
}

// Takes the same path once per address form and checks that the log keeps what the client sent:
// "ledger.test" is recorded as that name, not as the address it maps to.
TEST(Socks5Relay, TunnelsToTheTargetAndRecordsTheHostAsGiven) {
    // The node closes after each answer: the relay has to pass that end on to the client.
    StandIn node({"--on", "all=connection-close"});
    Socks5Relay relay;
    relay.map_host("ledger.test", "127.0.0.1");
    EXPECT_EQ(relay.url(), "socks5://127.0.0.1:" + std::to_string(relay.port()));
    EXPECT_EQ(relay.url("socks5h"), "socks5h://127.0.0.1:" + std::to_string(relay.port()));

    struct Case {
        char type;
        std::string_view address;
        AddressType recorded_type;
        std::string recorded_host;
    };
    const std::vector<Case> cases = {
        {IPV4_TYPE, LOOPBACK_V4, AddressType::ipv4, "127.0.0.1"},
        {DOMAIN_TYPE, "localhost", AddressType::domain, "localhost"},
        {DOMAIN_TYPE, "ledger.test", AddressType::domain, "ledger.test"},
        {DOMAIN_TYPE, "127.0.0.1", AddressType::domain, "127.0.0.1"},  // a literal as a name
    };
    for (const Case& entry : cases) {
        RawConnection client(relay.port());
        ASSERT_TRUE(client.send(GREETING));
        EXPECT_EQ(receive_exactly(client, 2), METHOD_CHOSEN) << entry.recorded_host;
        ASSERT_TRUE(client.send(connect_bytes(entry.type, entry.address, node.port())));
        // Four bytes of header, four of address and two of port.
        const std::string reply = receive_exactly(client, 10);
        // Succeeded, bound to an IPv4 address on loopback.
        EXPECT_EQ(reply.substr(0, 4), std::string("\x05\x00\x00\x01", 4)) << entry.recorded_host;
        EXPECT_EQ(reply.substr(4, 4), LOOPBACK_V4) << entry.recorded_host;
        ASSERT_TRUE(client.send(faucet_request()));
        // Returns before its timeout only if the relay turns the node's close into a half-close
        // towards the client.
        const std::string answer = client.receive_until_closed(5s);
        // `rfind` with position 0 looks only at the start, so a result of 0 means "begins with".
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << entry.recorded_host << answer;
        EXPECT_TRUE(client.peer_closed) << entry.recorded_host;

        // No wait is needed: the relay records a request before it replies, and the reply has been
        // read, so the last entry belongs to this client.
        const std::vector<Socks5Request> requests = relay.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().command, 1u);
        EXPECT_EQ(requests.back().address_type, entry.recorded_type) << entry.recorded_host;
        EXPECT_EQ(requests.back().host, entry.recorded_host);
        EXPECT_EQ(requests.back().port, node.port());
        EXPECT_EQ(requests.back().reply, 0u);
    }
    // Every case makes one connection, one tunnel and one faucet request, so all three counts
    // equal the number of cases.
    EXPECT_EQ(relay.tunnels(), cases.size());
    EXPECT_EQ(relay.connections(), cases.size());
    EXPECT_EQ(node.stats().requests.faucet, cases.size());
}

// The node listens on ::1 while the client still reaches the relay over IPv4, so the two sides of
// the tunnel differ in family.
TEST(Socks5Relay, TunnelsOverIpv6) {
    std::optional<StandIn> node;
    // The constructor throws when the node does not come up, which on a machine without IPv6 is a
    // reason to skip, not to fail. The optional lets the node outlive the try block.
    try {
        node.emplace(std::vector<std::string>{"--bind", "::1"});
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no IPv6 loopback: " << error.what();
    }
    Socks5Relay relay;
    RawConnection client(relay.port());
    ASSERT_TRUE(
        client.send(std::string(GREETING) + connect_bytes(IPV6_TYPE, LOOPBACK_V6, node->port())));
    // Both answers at once: the request went out without waiting for the method's.
    const std::string received = receive_exactly(client, 2 + 22);
    // Two bytes choose the method; the reply has 4 + 16 + 2 = 22, as the bound address is IPv6 as
    // well.
    ASSERT_EQ(received.size(), 2u + 22u);
    EXPECT_EQ(received.substr(0, 2), METHOD_CHOSEN);
    const std::string reply = received.substr(2);
    EXPECT_EQ(reply.substr(0, 4), std::string("\x05\x00\x00\x04", 4));
    EXPECT_EQ(reply.substr(4, 16), LOOPBACK_V6);
    ASSERT_TRUE(client.send(faucet_request()));
    // The status line with its line end is 17 bytes. This node is not told to close after
    // answering, so the test does not wait for the end of the stream.
    EXPECT_EQ(receive_exactly(client, 17).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

    const std::vector<Socks5Request> requests = relay.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].address_type, AddressType::ipv6);
    EXPECT_EQ(requests[0].host, "::1");
    EXPECT_EQ(relay.tunnels(), 1u);
}

TEST(Socks5Relay, RefusesWhatItDoesNotDoAndNeverLeavesLoopback) {
    StandIn node;
    Socks5Relay relay;
    // Picked while the node and the relay hold their ports, so it cannot be one of theirs.
    const std::uint16_t nobody = closed_port();

    // Only "no authentication" is offered; a client without it is told so and let go.
    {
        RawConnection client(relay.port());
        ASSERT_TRUE(client.send(std::string("\x05\x01\x02", 3)));  // username/password only
        EXPECT_EQ(client.receive_until_closed(5s), std::string("\x05\xff", 2));
        EXPECT_TRUE(client.peer_closed);
    }

    struct Case {
        std::string name;
        std::string request;
        char reply;
        std::optional<std::string> recorded_host;  // none when the address could not be read
    };
    // 4 + 11 + 1 = 16 bytes, the address 2001:db8::1.
    const std::string documentation_v6 =
        std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + '\x01';
    // Each request has one thing wrong with it, so the code shows which check refused it. The one
    // with an unknown type ends after its four header bytes, because the relay reads no further.
    const std::vector<Case> cases = {
        {"bind command", request_bytes('\x02', IPV4_TYPE, LOOPBACK_V4, node.port()), '\x07',
         "127.0.0.1"},
        {"unknown address type", std::string("\x05\x01\x00\x05", 4), '\x08', std::nullopt},
        {"unknown name", connect_bytes(DOMAIN_TYPE, "nowhere.test", node.port()), '\x04',
         "nowhere.test"},
        {"IPv4 off loopback", connect_bytes(IPV4_TYPE, std::string("\xc0\x00\x02\x01", 4), 80),
         '\x02', "192.0.2.1"},
        {"IPv6 off loopback", connect_bytes(IPV6_TYPE, documentation_v6, 80), '\x02',
         "2001:db8::1"},
        {"nothing listening", connect_bytes(IPV4_TYPE, LOOPBACK_V4, nobody), '\x05', "127.0.0.1"},
    };
    std::size_t recorded = 0;
    for (const Case& entry : cases) {
        RawConnection client(relay.port());
        ASSERT_TRUE(client.send(std::string(GREETING) + entry.request));
        const std::string received = client.receive_until_closed(5s);
        EXPECT_TRUE(client.peer_closed) << entry.name;
        // A refusal carries an unset address, written as IPv4, so it has ten bytes even when the
        // request named an IPv6 target.
        ASSERT_EQ(received.size(), 2u + 10u) << entry.name;
        EXPECT_EQ(received.substr(0, 2), METHOD_CHOSEN) << entry.name;
        EXPECT_EQ(received[2], '\x05') << entry.name;
        // The first two bytes chose the method, so the reply starts at index 2 and its code is at
        // 3.
        EXPECT_EQ(received[3], entry.reply) << entry.name;
        const std::vector<Socks5Request> requests = relay.requests();
        if (entry.recorded_host) {
            ++recorded;
        }
        // One relay serves all cases and its log grows 1, 1, 2, 3, 4, 5: the unknown address type
        // adds nothing, nor did the client refused above.
        ASSERT_EQ(requests.size(), recorded) << entry.name;
        if (entry.recorded_host) {
            EXPECT_EQ(requests.back().host, *entry.recorded_host) << entry.name;
            EXPECT_EQ(requests.back().reply, static_cast<std::uint8_t>(entry.reply)) << entry.name;
        }
    }
    EXPECT_EQ(relay.tunnels(), 0u);
    // Two of the refused requests carried the node's own port, so a relay that connected first and
    // checked later would show up here.
    EXPECT_EQ(node.stats().connections_accepted, 0u);
}

TEST(Socks5Relay, StopsWithTunnelsAndHandshakesUnderway) {
    StandIn node;
    // On the heap, so that the relay can be destroyed in mid-test while its clients live on.
    auto relay = std::make_unique<Socks5Relay>();
    RawConnection tunnel(relay->port());
    ASSERT_TRUE(
        tunnel.send(std::string(GREETING) + connect_bytes(IPV4_TYPE, LOOPBACK_V4, node.port())));
    // The method answer (2) and the reply (10); after this the tunnel is open.
    ASSERT_EQ(receive_exactly(tunnel, 12).size(), 12u);
    ASSERT_TRUE(tunnel.send(faucet_request()));
    EXPECT_EQ(receive_exactly(tunnel, 17).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    RawConnection halfway(relay->port());
    // Half of the two-byte greeting, which leaves the relay blocked in its first read for this
    // client.
    ASSERT_TRUE(halfway.send(std::string("\x05", 1)));

    const auto start = Clock::now();
    // Has to wake both directions of the tunnel and the unfinished handshake, or the join behind
    // it would not return.
    relay.reset();
    EXPECT_LT(Clock::now() - start, 2s);
    // The status line was read above, so at most the rest of that answer may follow, with no
    // second one.
    EXPECT_EQ(tunnel.receive_until_closed(5s).find("HTTP/"), std::string::npos);
    EXPECT_TRUE(tunnel.peer_closed);
    halfway.receive_until_closed(5s);
    EXPECT_TRUE(halfway.peer_closed);
    // The relay's side of the tunnel is gone too.
    const StandInStats stats =
        node.wait_for_stats([](const StandInStats& s) { return s.connections_open == 0; });
    // `wait_for_stats` also returns when its time is up, so the count still has to be checked.
    EXPECT_EQ(stats.connections_open, 0u);
}

}  // namespace
}  // namespace tps::test
