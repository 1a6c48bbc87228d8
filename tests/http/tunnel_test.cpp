// The client through SOCKS5 proxies and an http proxy's CONNECT tunnel, and over TLS against a
// certificate made for the test: each through the real client and real servers on loopback.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "api_fixture.hpp"
#include "support/socks5_relay.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_target.hpp"

namespace tps::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// socks5 hands the proxy an address it resolved itself; socks5h hands it the name.
TEST(TunnelTest, Socks5ProxiesCarryTheRequestAsNameOrAddress) {
    StandIn node;
    Socks5Relay relay;
    struct Case {
        const char* scheme;
        const char* host;
        Socks5Request::AddressType sent_as;
        const char* sent_host;
    };
    const Case cases[] = {
        {"socks5", "localhost", Socks5Request::AddressType::ipv4, "127.0.0.1"},
        {"socks5h", "localhost", Socks5Request::AddressType::domain, "localhost"},
        {"socks5h", "127.0.0.1", Socks5Request::AddressType::ipv4, "127.0.0.1"},
    };
    std::size_t expected_tunnels = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " to " + c.host);
        const ClientFixture fixture({{"ALL_PROXY", relay.url(c.scheme)}});
        const auto url =
            "http://" + std::string(c.host) + ":" + std::to_string(node.port()) + "/api/v1/faucet";
        const auto head = fixture.post(url);
        ASSERT_TRUE(head.ok()) << head.error().causes.front();
        EXPECT_EQ(head.value().status, 200);
        ++expected_tunnels;
        ASSERT_EQ(relay.requests().size(), expected_tunnels);
        const auto request = relay.requests().back();
        EXPECT_EQ(request.address_type, c.sent_as);
        EXPECT_EQ(request.host, c.sent_host);
        EXPECT_EQ(request.port, node.port());
        // Through a tunnel the node gets the request as from any client: origin form.
        EXPECT_EQ(node.requests().back().target, "/api/v1/faucet");
    }
    EXPECT_EQ(relay.tunnels(), expected_tunnels);
}

TEST(TunnelTest, ASocks5ProxyThatRefusesIsATransportError) {
    Socks5Relay relay;
    // A port that was free a moment ago: the relay finds nothing there and says so.
    std::uint16_t closed_port = 0;
    {
        StandIn gone;
        closed_port = gone.port();
    }
    const ClientFixture fixture({{"ALL_PROXY", relay.url("socks5h")}});
    const auto head =
        fixture.post("http://127.0.0.1:" + std::to_string(closed_port) + "/api/v1/faucet");
    ASSERT_FALSE(head.ok());
    EXPECT_NE(head.error().causes[0].find("SOCKS5 proxy refused the connection"), std::string::npos)
        << head.error().causes[0];
}

// For the test only, the system trust store is the test's own authority (OpenSSL reads
// SSL_CERT_FILE when the store is loaded, at the first https connection).
struct TrustOnly {
    explicit TrustOnly(const std::filesystem::path& ca_file) {
        const char* before = std::getenv("SSL_CERT_FILE");
        saved = before == nullptr ? std::optional<std::string>() : std::string(before);
        setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    }
    TrustOnly(const TrustOnly&) = delete;
    TrustOnly& operator=(const TrustOnly&) = delete;
    ~TrustOnly() {
        if (saved) {
            setenv("SSL_CERT_FILE", saved->c_str(), 1);
        } else {
            unsetenv("SSL_CERT_FILE");
        }
    }
    std::optional<std::string> saved;
};

TEST(TunnelTest, HttpsIsVerifiedAgainstTheTrustStoreAndReusesItsConnection) {
    TlsTarget target;
    {
        const TrustOnly trust(target.ca_file());
        const ClientFixture fixture;
        for (int i = 0; i < 3; ++i) {
            const auto head = fixture.post(target.localhost_url() + "/api/v1/faucet");
            ASSERT_TRUE(head.ok()) << head.error().causes.front();
            EXPECT_EQ(head.value().status, 200);
        }
        // The store is loaded once, at the first https connection: pointing the variable
        // elsewhere now changes nothing for the next new connection of this client.
        const TempDir elsewhere("tps-other-trust");
        std::ofstream(elsewhere.path / "none.pem") << "";
        const TrustOnly moved(elsewhere.path / "none.pem");
        const auto by_address = fixture.post(target.base_url() + "/api/v1/faucet");
        ASSERT_TRUE(by_address.ok()) << by_address.error().causes.front();
        // One connection per origin, kept for reuse; the name went out as SNI, an address
        // does not.
        EXPECT_EQ(target.handshakes(), 2U);
        const auto requests = target.requests();
        ASSERT_EQ(requests.size(), 4U);
        EXPECT_EQ(requests[0].server_name, "localhost");
        EXPECT_EQ(requests[3].server_name, "");
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/api/v1/faucet");
    }
    // A certificate the trust store does not vouch for is a transport error; nothing is sent.
    const TempDir empty("tps-empty-trust");
    std::ofstream(empty.path / "none.pem") << "";
    const TrustOnly trust_nothing(empty.path / "none.pem");
    const ClientFixture fixture;
    const auto refused = fixture.post(target.localhost_url() + "/api/v1/faucet");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().causes[0].find("TLS handshake failed"), std::string::npos)
        << refused.error().causes[0];
    EXPECT_EQ(target.request_count(), 4U);
}

// What came with an answer and now sits in the TLS stream's own buffers, not in the socket:
// another record nobody asked for, or the target's close_notify. Either ends the connection
// before the next request could take it, and each request is answered by the target in turn.
// Every connection the client closes gets its close_notify first.
TEST(TunnelTest, WhatATlsConnectionHoldsBehindAnAnswerEndsIt) {
    using Behind = TlsTarget::Behind;
    for (const Behind behind : {Behind::stray_answer, Behind::close_notify}) {
        SCOPED_TRACE(behind == Behind::stray_answer ? "a stray answer" : "a close_notify");
        TlsTarget target;
        target.set_behind(behind);
        const TrustOnly trust(target.ca_file());
        constexpr std::size_t REQUESTS = 4;
        {
            const ClientFixture fixture;
            for (std::size_t i = 0; i < REQUESTS; ++i) {
                const auto head = fixture.post(target.base_url() + "/api/v1/faucet");
                ASSERT_TRUE(head.ok()) << head.error().causes.front();
                EXPECT_EQ(head.value().status, 200);
            }
        }
        EXPECT_EQ(target.request_count(), REQUESTS);
        EXPECT_EQ(target.handshakes(), REQUESTS);
        // The target counts a close_notify when its read of the next request ends.
        for (int wait = 0; wait < 200 && target.close_notifies_received() < REQUESTS; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(target.close_notifies_received(), REQUESTS);
    }
}

// A minimal http proxy that only tunnels: reads one CONNECT head, connects where it says,
// answers 200 and relays both ways until either side closes.
struct ConnectProxy {
    ConnectProxy() : acceptor(context, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread = std::thread([this] {
            tcp::socket client(context);
            boost::system::error_code error;
            acceptor.accept(client, error);
            if (error) {
                return;
            }
            asio::streambuf head;
            asio::read_until(client, head, "\r\n\r\n", error);
            std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
            request_line = text.substr(0, text.find("\r\n"));
            const auto authority_start = text.find(' ') + 1;
            const auto authority =
                text.substr(authority_start, text.find(' ', authority_start) - authority_start);
            const auto colon = authority.rfind(':');
            tcp::socket server(context);
            server.connect({asio::ip::make_address("127.0.0.1"),
                            static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1)))},
                           error);
            asio::write(client,
                        asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")),
                        error);
            std::thread back([&] { pump(server, client); });
            pump(client, server);
            back.join();
        });
    }
    static void pump(tcp::socket& from, tcp::socket& to) {
        std::array<char, 4096> bytes{};
        boost::system::error_code error;
        for (;;) {
            const auto n = from.read_some(asio::buffer(bytes), error);
            if (error || !asio::write(to, asio::buffer(bytes.data(), n), error) || error) {
                to.shutdown(tcp::socket::shutdown_send, error);
                return;
            }
        }
    }
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;
    ~ConnectProxy() {
        acceptor.close();
        join();
    }
    // Waits until the tunnel has ended (both sides closed); then request_line may be read.
    void join() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    }
    asio::io_context context;
    tcp::acceptor acceptor;
    std::string request_line;
    std::thread thread;
};

TEST(TunnelTest, HttpsGoesThroughAnHttpProxyInACONNECTTunnel) {
    TlsTarget target;
    const TrustOnly trust(target.ca_file());
    ConnectProxy proxy;
    {
        const ClientFixture fixture({{"HTTPS_PROXY", proxy.url()}});
        const auto head = fixture.post(target.localhost_url() + "/api/v1/faucet");
        ASSERT_TRUE(head.ok()) << head.error().causes.front();
        EXPECT_EQ(head.value().status, 200);
    }  // the client closes its connection, and the proxy's relay ends
    proxy.join();
    EXPECT_EQ(proxy.request_line,
              "CONNECT localhost:" + std::to_string(target.port()) + " HTTP/1.1");
    ASSERT_EQ(target.requests().size(), 1U);
    EXPECT_EQ(target.requests()[0].server_name, "localhost");
}

// A server name OpenSSL cannot send (longer than a TLS server name may be) fails the request
// before any handshake, naming why, rather than going out without one.
TEST(TunnelTest, AServerNameTlsCannotCarryFailsTheRequest) {
    TlsTarget target;
    const TrustOnly trust(target.ca_file());
    ConnectProxy proxy;  // tunnels to the target whatever name the CONNECT gives
    std::string long_name;
    for (int label = 0; label < 5; ++label) {
        long_name += std::string(60, 'a') + ".";
    }
    long_name += "test";  // 309 bytes: a valid name, too long for the TLS extension
    {
        const ClientFixture fixture({{"HTTPS_PROXY", proxy.url()}});
        const auto head = fixture.post("https://" + long_name + ":" +
                                       std::to_string(target.port()) + "/api/v1/faucet");
        ASSERT_FALSE(head.ok());
        EXPECT_EQ(head.error().failure.kind, FailureKind::proxy_or_tls);
        ASSERT_FALSE(head.error().causes.empty());
        EXPECT_NE(head.error().causes[0].find("could not set the TLS server name"),
                  std::string::npos)
            << head.error().causes[0];
    }
    proxy.join();
    EXPECT_EQ(target.handshakes(), 0U);
}

}  // namespace
}  // namespace tps::test
