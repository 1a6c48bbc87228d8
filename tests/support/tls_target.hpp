// An HTTPS server for tests, in this process on its own thread: a certificate from a
// throwaway authority (see test_certificates.hpp) for 127.0.0.1 and localhost, and one plain
// answer to every request.
#pragma once

#include "support/temp_dir.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tps::test {

// One request the target read.
struct TlsRequest {
    std::uint64_t connection = 0;  // numbered from 1 in accept order
    std::string server_name;       // the name the client asked for in its handshake, if any
    std::string method;
    std::string target;
};

class TlsTarget {
  public:
    // Makes the certificates, writes the authority's to ca_file(), listens on 127.0.0.1 on a
    // free port and serves at once. Every request is answered `status` (a final one, 200-999)
    // with "Content-Length: 0" (none for 204 and 304), kept alive unless the request asks
    // otherwise. Throws std::runtime_error when any of it fails.
    explicit TlsTarget(unsigned status = 200);
    // Closes the listener and every connection, and joins the thread.
    ~TlsTarget();
    TlsTarget(const TlsTarget&) = delete;
    TlsTarget& operator=(const TlsTarget&) = delete;

    std::uint16_t port() const;
    // The authority's certificate (PEM), e.g. for SSL_CERT_FILE.
    const std::filesystem::path& ca_file() const;
    std::string base_url() const;       // "https://127.0.0.1:PORT"
    std::string localhost_url() const;  // "https://localhost:PORT"

    // The status of the answers from now on.
    void set_status(unsigned status);

    // What follows each answer from now on, in the same TCP segment (the socket corked around
    // both writes), so that it reaches the client together with the answer.
    enum class Behind {
        nothing,
        stray_answer,  // a second record: "HTTP/1.1 503 Service Unavailable" nobody asked for
        close_notify,  // the target's close_notify; the connection then ends
    };
    void set_behind(Behind behind);

    // Connections whose client sent its close_notify before it closed.
    std::size_t close_notifies_received() const;

    std::size_t connections() const;  // TCP connections accepted
    std::size_t handshakes() const;   // TLS handshakes completed
    std::size_t request_count() const;
    std::vector<TlsRequest> requests() const;  // in arrival order

    struct State;

  private:
    TempDir directory_{"tps-tls-target"};
    std::filesystem::path ca_file_;
    std::unique_ptr<State> state_;
};

}  // namespace tps::test
