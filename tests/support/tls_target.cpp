/*
 * Runs a small HTTPS server on loopback for tests, with a fresh certificate whose CA is written to
 * a file for clients to trust. The listener hands each accepted socket to `serve`, which does the
 * handshake and then reads, records and answers requests until either side ends the session. Tests
 * steer it from other threads through two atomics, the status and what follows an answer, and read
 * the counters and the request list under one mutex. The TLS context is set before listening
 * starts, and listening stops before the shared state is destroyed.
 */
#include "support/tls_target.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "support/loopback_listener.hpp"
#include "support/test_certificates.hpp"
#include "support/tls_io.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <array>
#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace tps::test {

namespace {

// What a closing connection still reads while it waits for the client's close_notify.
constexpr std::size_t SESSION_DRAIN_LIMIT = std::size_t{64} * 1024;

// Accepts 200 to 999: 204 is returned unchanged, while 100 throws, since a client would keep
// waiting for the final answer after a 1xx.
unsigned checked_status(unsigned status) {
    if (status < 200 || status > 999) {
        throw std::invalid_argument("TLS target: not a final status: " + std::to_string(status));
    }
    return status;
}

// Building the message also empties this thread's OpenSSL error queue.
void check_tls_step(bool ok, const std::string& step) {
    if (!ok) {
        throw std::runtime_error("TLS target: " + step + ": " + tls_error_text("failed"));
    }
}

// A server context holding the certificate and its key (PEM).
SslContext server_context(const TestCertificates& certificates) {
    SslContext context(SSL_CTX_new(TLS_server_method()));
    check_tls_step(context != nullptr, "SSL_CTX_new");
    const auto pem = [](const std::string& text) {
        // The BIO reads from `text` without copying it, so the certificates must outlive it; here
        // they are the caller's.
        return std::unique_ptr<BIO, decltype(&BIO_free)>(
            BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    };
    const auto certificate_pem = pem(certificates.server_certificate);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(certificate_pem.get(), nullptr, nullptr, nullptr), &X509_free);
    check_tls_step(certificate != nullptr, "reading the certificate");
    // The context takes its own reference, so the local pointer can still free its one. The same
    // holds for the key.
    check_tls_step(SSL_CTX_use_certificate(context.get(), certificate.get()) == 1,
                   "using the certificate");
    const auto key_pem = pem(certificates.server_key);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(key_pem.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    check_tls_step(key != nullptr, "reading the key");
    // Set after the certificate, so OpenSSL also checks that the two belong together and fails
    // here if they do not.
    check_tls_step(SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1, "using the key");
    return context;
}

}  // namespace

// Each connection is served on a thread of its own with blocking calls, straight through
// OpenSSL: a test target needs no more, and they cost a fraction of the compiling that
// asynchronous ones do.
struct TlsTarget::State {
    explicit State(unsigned status_) : status(status_) {}

    LoopbackListener loop;
    SslContext context;
    // Atomic because a test may change these while connection threads read them; a new value
    // applies from the next answer that loads it.
    std::atomic<unsigned> status;
    std::atomic<Behind> behind{Behind::nothing};

    // Guards the two counters and the request list below, which connection threads write and tests
    // read.
    mutable std::mutex mutex;
    std::size_t handshakes = 0;
    std::size_t close_notifies = 0;
    std::vector<TlsRequest> requests;
};

namespace {

// Sends the close_notify, then waits for the client's, or its close; stopping the target ends
// the wait of a client that does neither.
void close_session(SSL* ssl) {
    // 0 means that our close_notify is out and the client's has not come yet, the one case worth
    // waiting for. If close_notify was already sent, this second call itself reads for the
    // client's.
    if (SSL_shutdown(ssl) != 0) {
        return;
    }
    std::array<char, 4096> sink{};
    std::size_t drained = 0;
    // Bounds what a client that keeps sending can make this thread read: 16 full reads of 4096
    // bytes reach the 65536 limit.
    while (drained < SESSION_DRAIN_LIMIT) {
        const int count = SSL_read(ssl, sink.data(), static_cast<int>(sink.size()));
        if (count <= 0) {
            return;
        }
        drained += static_cast<std::size_t>(count);
    }
}

// Runs on the connection's own thread and returns when the connection is over. SSL_set_fd does not
// pass ownership, so freeing the session leaves `socket` open. The lock is held only for each
// update, never during blocking I/O, so a slow client cannot hold up the others or a test reading
// the counters.
void serve(TlsTarget::State& state, int socket, std::uint64_t connection) {
    const Ssl ssl(SSL_new(state.context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), socket) != 1 || SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        return;
    }
    // Null when the client sent no server name, as is usual when it connects to an IP address;
    // that is recorded as an empty string.
    const char* const sni = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
    const std::string server_name = sni != nullptr ? sni : "";
    {
        const std::lock_guard lock(state.mutex);
        ++state.handshakes;
    }
    // Lives outside the loop because one read may bring the start of the next request, which the
    // next round must parse first.
    std::string pending;
    while (true) {
        MessageReader reader(MessageReader::Kind::request);
        if (tls_read_message(ssl.get(), reader, pending) != ReadStatus::done) {
            // The flag is set only once the client's close_notify was read, which tells a clean
            // TLS close from a dropped connection.
            if ((SSL_get_shutdown(ssl.get()) & SSL_RECEIVED_SHUTDOWN) != 0) {
                const std::lock_guard lock(state.mutex);
                ++state.close_notifies;
            }
            ERR_clear_error();
            return;  // the client left (with or without close_notify), or sent no HTTP
        }
        const HttpMessage request = take_message(reader);
        {
            const std::lock_guard lock(state.mutex);
            // Recorded before the answer is written, so a client that has its answer will find its
            // request in requests().
            state.requests.push_back({connection, server_name, request.method, request.target});
        }
        const std::string answer =
            serialized_empty_answer(state.status.load(), request.version, request.keep_alive);
        using Behind = TlsTarget::Behind;
        // Loaded once per request, so the cork and the branches below agree even if a test changes
        // the setting meanwhile.
        const Behind behind = state.behind.load();
        // While corked, the kernel holds back partial segments, so the client receives the answer
        // and what follows it together. With nothing to follow, the answer is sent at once.
        const int cork = behind == Behind::nothing ? 0 : 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
        if (!tls_write_all(ssl.get(), answer)) {
            ERR_clear_error();
            return;
        }
        // A second answer nobody asked for, which the client finds already waiting on a connection
        // it may want to reuse.
        if (behind == Behind::stray_answer &&
            !tls_write_all(ssl.get(),
                           "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")) {
            ERR_clear_error();
            return;
        }
        if (behind == Behind::close_notify) {
            // Only queues the close_notify behind the corked answer; waiting for the client's
            // comes after the uncorking, since the client has not seen the answer yet.
            SSL_shutdown(ssl.get());
        }
        const int uncork = 0;  // sends what the cork held, as one segment
        ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &uncork, sizeof uncork);
        if (behind == Behind::close_notify) {
            close_session(ssl.get());
            if ((SSL_get_shutdown(ssl.get()) & SSL_RECEIVED_SHUTDOWN) != 0) {
                const std::lock_guard lock(state.mutex);
                ++state.close_notifies;
            }
            ERR_clear_error();
            return;
        }
        // The client asked for no reuse, or its HTTP version implies none, so the session is
        // closed in order after this answer.
        if (!request.keep_alive) {
            close_session(ssl.get());
            ERR_clear_error();
            return;
        }
    }
}

}  // namespace

// A bad status throws while the members are being initialized, before any certificate is made.
// `ca_file_` is built from `directory_`, which therefore has to be declared before it.
TlsTarget::TlsTarget(unsigned status)
    : ca_file_(directory_.path / "ca.pem"),
      state_(std::make_unique<State>(checked_status(status))) {
    const TestCertificates certificates = make_test_certificates();
    {
        std::ofstream out(ca_file_, std::ios::binary);
        out << certificates.ca_certificate;
        // Flushed by hand because the stream's destructor would hide a failed write, and clients
        // would then fail on an incomplete CA file.
        if (!out.flush()) {
            throw std::runtime_error("TLS target: cannot write " + ca_file_.string());
        }
    }

    State& state = *state_;
    // Must precede start_listening: connection threads use the context without a lock, so it may
    // not change once they run.
    state.context = server_context(certificates);
    // The lambda refers to the State on the heap, not to this object's pointer member.
    start_listening(state.loop, "TLS target", [&state](int socket, std::uint64_t connection) {
        serve(state, socket, connection);
    });
}

// Stops the listener while the State still exists, because connection threads hold a reference to
// it.
TlsTarget::~TlsTarget() {
    stop_listening(state_->loop);
}

std::uint16_t TlsTarget::port() const {
    return state_->loop.port;
}

const std::filesystem::path& TlsTarget::ca_file() const {
    return ca_file_;
}

std::string TlsTarget::base_url() const {
    return "https://127.0.0.1:" + std::to_string(state_->loop.port);
}

std::string TlsTarget::localhost_url() const {
    return "https://localhost:" + std::to_string(state_->loop.port);
}

void TlsTarget::set_behind(Behind behind) {
    state_->behind.store(behind);
}

std::size_t TlsTarget::close_notifies_received() const {
    const std::lock_guard lock(state_->mutex);
    return state_->close_notifies;
}

// The check runs before the store, so a rejected status leaves the previous one in force.
void TlsTarget::set_status(unsigned status) {
    state_->status.store(checked_status(status));
}

// Comes from the listener, so it also includes connections whose TLS handshake failed;
// handshakes() leaves those out.
std::size_t TlsTarget::connections() const {
    return accepted_count(state_->loop);
}

std::size_t TlsTarget::handshakes() const {
    const std::lock_guard lock(state_->mutex);
    return state_->handshakes;
}

std::size_t TlsTarget::request_count() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

// Returns a copy made under the lock, so the caller can walk it while connection threads go on
// appending.
std::vector<TlsRequest> TlsTarget::requests() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace tps::test
