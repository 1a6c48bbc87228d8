// The HTTPS target of the test support, seen from a verifying Beast client.
#include "support/tls_target.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tps::test {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

struct HttpsAnswer {
    unsigned status = 0;
    std::optional<std::string> content_length;
};

struct HttpsResult {
    std::string error;  // empty when every request was answered
    std::vector<HttpsAnswer> answers;
};

// GETs /path/1 .. /path/N on one TLS connection to 127.0.0.1:port, verifying the server's
// certificate against `ca_file` (the default trust when there is none) for `host`, which is
// also sent as the server name when it is not an address. Blocking calls (this client needs no
// more), bounded to 5 s in all: then the socket is shut down under them, which ends any wait.
HttpsResult https_get(std::uint16_t port, const std::string& host,
                      const std::optional<std::filesystem::path>& ca_file, int requests = 1) {
    net::io_context io;
    ssl::context context(ssl::context::tls_client);
    if (ca_file) {
        context.load_verify_file(ca_file->string());
    } else {
        context.set_default_verify_paths();
    }
    context.set_verify_mode(ssl::verify_peer);
    ssl::stream<tcp::socket> stream(io, context);
    boost::system::error_code not_an_address;
    net::ip::make_address(host, not_an_address);
    if (not_an_address) {
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    }
    stream.set_verify_callback(ssl::host_name_verification(host));

    HttpsResult result;
    tcp::socket& socket = stream.next_layer();
    socket.open(tcp::v4());
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, 5s, [&] { return done; })) {
            ::shutdown(socket.native_handle(), SHUT_RDWR);
        }
    });
    try {
        socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        stream.handshake(ssl::stream_base::client);
        beast::flat_buffer buffer;
        for (int i = 1; i <= requests; ++i) {
            http::request<http::empty_body> request(http::verb::get, "/path/" + std::to_string(i),
                                                    11);
            request.set(http::field::host, host);
            http::write(stream, request);
            http::response<http::string_body> response;
            http::read(stream, buffer, response);
            HttpsAnswer& answer = result.answers.emplace_back();
            answer.status = response.result_int();
            if (const auto found = response.find(http::field::content_length);
                found != response.end()) {
                answer.content_length = std::string(found->value());
            }
        }
        // The server may close without its own close_notify: that is no failure of the exchange.
        boost::system::error_code ignored;
        stream.shutdown(ignored);
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    return result;
}

TEST(TlsTarget, AnswersAVerifyingClientByAddressAndByName) {
    TlsTarget target;
    const std::string port = std::to_string(target.port());
    EXPECT_EQ(target.base_url(), "https://127.0.0.1:" + port);
    EXPECT_EQ(target.localhost_url(), "https://localhost:" + port);

    struct Case {
        std::string host;
        std::string server_name;  // none for an address
    };
    const std::vector<Case> cases = {{"127.0.0.1", ""}, {"localhost", "localhost"}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& entry = cases[i];
        const HttpsResult result = https_get(target.port(), entry.host, target.ca_file(), 3);
        ASSERT_EQ(result.error, "") << entry.host;
        ASSERT_EQ(result.answers.size(), 3u) << entry.host;
        for (const HttpsAnswer& answer : result.answers) {
            EXPECT_EQ(answer.status, 200u) << entry.host;
            EXPECT_EQ(answer.content_length, "0") << entry.host;
        }
        // Three requests on one kept-alive connection.
        EXPECT_EQ(target.connections(), i + 1) << entry.host;
        EXPECT_EQ(target.handshakes(), i + 1) << entry.host;
        const std::vector<TlsRequest> requests = target.requests();
        ASSERT_EQ(requests.size(), 3 * (i + 1)) << entry.host;
        for (std::size_t n = 0; n < 3; ++n) {
            const TlsRequest& request = requests.at(3 * i + n);
            EXPECT_EQ(request.connection, i + 1);
            EXPECT_EQ(request.server_name, entry.server_name);
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.target, "/path/" + std::to_string(n + 1));
        }
    }
    EXPECT_EQ(target.request_count(), 6u);
}

TEST(TlsTarget, AClientThatTrustsAnotherAuthorityOrWantsAnotherNameIsRefused) {
    TlsTarget target;
    TempDir elsewhere("tps-other-ca");
    const std::filesystem::path other_ca = elsewhere.path / "other-ca.pem";
    std::ofstream(other_ca) << make_test_certificates().ca_certificate;

    struct Case {
        std::string name;
        std::string host;
        std::filesystem::path ca_file;
    };
    const std::vector<Case> cases = {
        {"another authority", "127.0.0.1", other_ca},
        {"another name", "example.test", target.ca_file()},
        {"another address", "127.0.0.2", target.ca_file()},
    };
    for (const Case& entry : cases) {
        const HttpsResult result = https_get(target.port(), entry.host, entry.ca_file);
        EXPECT_NE(result.error.find("certificate verify failed"), std::string::npos)
            << entry.name << ": " << result.error;
        EXPECT_TRUE(result.answers.empty()) << entry.name;
    }
    EXPECT_EQ(target.connections(), cases.size());
    EXPECT_EQ(target.handshakes(), 0u);
    EXPECT_EQ(target.request_count(), 0u);
}

TEST(TlsTarget, TheAuthorityFileWorksAsSslCertFile) {
    TlsTarget target;
    const char* const saved = std::getenv("SSL_CERT_FILE");
    const std::optional<std::string> previous =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;

    ::unsetenv("SSL_CERT_FILE");
    EXPECT_NE(https_get(target.port(), "localhost", std::nullopt).error, "");
    ::setenv("SSL_CERT_FILE", target.ca_file().c_str(), 1);
    const HttpsResult trusted = https_get(target.port(), "localhost", std::nullopt);

    if (previous) {
        ::setenv("SSL_CERT_FILE", previous->c_str(), 1);
    } else {
        ::unsetenv("SSL_CERT_FILE");
    }
    EXPECT_EQ(trusted.error, "");
    ASSERT_EQ(trusted.answers.size(), 1u);
    EXPECT_EQ(trusted.answers[0].status, 200u);
}

TEST(TlsTarget, TheStatusIsChosenAtStartAndCanChange) {
    TlsTarget target(404);
    const auto status_of = [&] {
        const HttpsResult result = https_get(target.port(), "localhost", target.ca_file());
        EXPECT_EQ(result.error, "");
        return result.answers.empty() ? HttpsAnswer{} : result.answers[0];
    };
    EXPECT_EQ(status_of().status, 404u);
    target.set_status(503);
    EXPECT_EQ(status_of().status, 503u);
    target.set_status(204);
    const HttpsAnswer empty = status_of();
    EXPECT_EQ(empty.status, 204u);
    EXPECT_FALSE(empty.content_length);  // a 204 has none
    EXPECT_THROW(target.set_status(101), std::invalid_argument);
}

TEST(TlsTarget, StopsWithAConnectionThatNeverShakesHands) {
    auto target = std::make_unique<TlsTarget>();
    RawConnection silent(target->port());
    const auto start = std::chrono::steady_clock::now();
    target.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    silent.receive_until_closed(5s);
    EXPECT_TRUE(silent.peer_closed);
}

}  // namespace
}  // namespace tps::test
