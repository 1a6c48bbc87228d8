// The HTTPS target of the test support, seen from a verifying OpenSSL client that Beast writes
// and reads the HTTP for.
#include "support/tls_target.hpp"
#include "support/loopback_listener.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "support/tls_io.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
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

using namespace std::chrono_literals;

// An answer without the header leaves content_length empty, which is how the 204 check tells a
// missing header from one that says 0.
struct HttpsAnswer {
    unsigned status = 0;
    std::optional<std::string> content_length;
};

// Answers read before a failure stay: if the third of three requests fails, error is set and
// answers holds two.
struct HttpsResult {
    std::string error;  // empty when every request was answered
    std::vector<HttpsAnswer> answers;
};

// inet_pton returns 1 only for a well-formed literal, so "localhost" fails both tries and counts
// as a name. The buffer has the size of an IPv6 address, which leaves room for the shorter IPv4
// one as well.
bool is_address(const std::string& host) {
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    return ::inet_pton(AF_INET, host.c_str(), bytes.data()) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1;
}

// The client's side of https_get over a connected socket: the handshake, then the requests
// one after the other. Adds what it got to `result`; an error says which step failed and why.
void exchange(int socket, const std::string& host,
              const std::optional<std::filesystem::path>& ca_file, int requests,
              HttpsResult& result) {
    // A new context for each exchange: no trust setting or session carries over from one call to
    // the next.
    const SslContext context(SSL_CTX_new(TLS_client_method()));
    // Without a file, OpenSSL looks in its default places, which SSL_CERT_FILE overrides;
    // TheAuthorityFileWorksAsSslCertFile depends on this branch.
    const bool trusted =
        context != nullptr &&
        (ca_file ? SSL_CTX_load_verify_locations(context.get(), ca_file->c_str(), nullptr) == 1
                 : SSL_CTX_set_default_verify_paths(context.get()) == 1);
    if (!trusted) {
        result.error = "trust store: " + tls_error_text("failed");
        return;
    }
    // A client's default is to go on with the handshake even when verification fails. With
    // SSL_VERIFY_PEER, SSL_connect fails instead, which the refusal test needs.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    const Ssl ssl(SSL_new(context.get()));
    // Still owned by the session, so it is not freed here.
    X509_VERIFY_PARAM* const checks = SSL_get0_param(ssl.get());
    // An address is compared with the certificate's IP entries and sends no server name, since
    // that extension carries DNS names only. A name needs both calls: the first merely tells the
    // server which host is wanted, the second makes verification compare the certificate with it.
    const bool named =
        is_address(host) ? X509_VERIFY_PARAM_set1_ip_asc(checks, host.c_str()) == 1
                         : SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1 &&
                               X509_VERIFY_PARAM_set1_host(checks, host.c_str(), host.size()) == 1;
    if (!named || SSL_set_fd(ssl.get(), socket) != 1) {
        result.error = "session: " + tls_error_text("failed");
        return;
    }
    // The chain and the host are both checked in here, so a refused certificate shows up as a
    // "handshake: " error, before any request is written.
    if (SSL_connect(ssl.get()) != 1) {
        result.error = "handshake: " + tls_error_text("failed");
        return;
    }
    // Kept outside the loop, while the reader is new for each answer: what one tls_read_message
    // call leaves in it is there for the next.
    std::string pending;
    for (int i = 1; i <= requests; ++i) {
        const std::string request =
            serialized_request("GET", "/path/" + std::to_string(i), 11, {{"Host", host}}, "");
        if (!tls_write_all(ssl.get(), request)) {
            result.error = "write: " + tls_error_text("failed");
            return;
        }
        MessageReader reader(MessageReader::Kind::answer);
        if (tls_read_message(ssl.get(), reader, pending) != ReadStatus::done) {
            // The reader's own message comes first because it says what was wrong with the answer;
            // the TLS error serves when the reader has none.
            result.error =
                "read: " + (reader.error.empty() ? tls_error_text("failed") : reader.error);
            return;
        }
        const HttpMessage response = take_message(reader);
        result.answers.push_back(
            {response.status, find_header(response.headers, "Content-Length")});
    }
    // The server may close without its own close_notify: that is no failure of the exchange.
    SSL_shutdown(ssl.get());
}

// GETs /path/1 .. /path/N on one TLS connection to 127.0.0.1:port, verifying the server's
// certificate against `ca_file` (the default trust when there is none) for `host`, which is
// also sent as the server name when it is not an address. Blocking calls (this client needs no
// more) on a thread of its own, bounded to 5 s in all: then the socket is shut down under them,
// which ends any wait.
HttpsResult https_get(std::uint16_t port, const std::string& host,
                      const std::optional<std::filesystem::path>& ca_file, int requests = 1) {
    HttpsResult result;
    // Optional because the constructor may throw inside the try block, while the connection itself
    // has to live until the thread is joined.
    std::optional<RawConnection> connection;
    try {
        connection.emplace(port);
    } catch (const std::exception& error) {
        result.error = error.what();
        return result;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // The thread uses this function's locals by reference, so every path after this point has to
    // reach the join below before returning.
    std::thread client([&] {
        // A write to a socket the peer has closed can raise SIGPIPE, and signal masks belong to a
        // thread, so the call is made in the thread that writes.
        block_broken_pipe_signal();
        exchange(connection->fd, host, ca_file, requests, result);
        {
            // Set under the mutex, so that the change cannot fall between the waiter's check of
            // done and its going to sleep, where the notification would be lost.
            const std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_one();
    });
    {
        // This scope must end before the join: the client needs the same mutex to set done, and
        // joining with it held would deadlock.
        std::unique_lock lock(mutex);
        // False means that 5 s passed and done is still unset. The socket is then shut down but
        // not closed, so its descriptor stays valid for the client thread, whose blocked call
        // returns and lets exchange report an error.
        if (!finished.wait_for(lock, 5s, [&] { return done; })) {
            ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
    // Once the thread has ended nobody else touches result, so it is read without a lock.
    client.join();
    return result;
}

// One target serves both cases, so its counters and request list add up over them, and the
// expectations grow with the case index.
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
        // The second case (i = 1) expects 6 requests in all and finds its own at 3 to 5. The
        // assertion comes first so that the lookups below stay in range.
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
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // client loads it.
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
    // Copied into a string, because the pointer from getenv may no longer be valid once the
    // environment is changed.
    const std::optional<std::string> previous =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;

    ::unsetenv("SSL_CERT_FILE");
    // The control: the default trust must refuse the target, or the success that follows would not
    // show that the variable had any effect.
    EXPECT_NE(https_get(target.port(), "localhost", std::nullopt).error, "");
    ::setenv("SSL_CERT_FILE", target.ca_file().c_str(), 1);
    const HttpsResult trusted = https_get(target.port(), "localhost", std::nullopt);

    // The environment belongs to the whole process, so it is put back before the assertions, one
    // of which may leave the test early.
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
    // Every call opens a new connection. When there is no answer it returns status 0, which fails
    // the caller's comparison instead of indexing an empty vector.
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
    // 101 is an interim status, below the 200 at which final ones begin.
    EXPECT_THROW(target.set_status(101), std::invalid_argument);
}

TEST(TlsTarget, StopsWithAConnectionThatNeverShakesHands) {
    // Held by pointer so that the test can destroy the target at a chosen moment and time it.
    auto target = std::make_unique<TlsTarget>();
    // Connects and sends nothing, so the target is left waiting for a handshake that never begins.
    RawConnection silent(target->port());
    const auto start = std::chrono::steady_clock::now();
    target.reset();
    // The destructor joins the serving thread, so a thread stuck on the silent client would show
    // up here as a delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    silent.receive_until_closed(5s);
    EXPECT_TRUE(silent.peer_closed);
}

}  // namespace
}  // namespace tps::test
