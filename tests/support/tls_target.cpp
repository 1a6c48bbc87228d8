#include "support/tls_target.hpp"

#include "support/loopback_listener.hpp"
#include "support/test_certificates.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tps::test {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Stream = ssl::stream<tcp::socket>;

namespace {

unsigned checked_status(unsigned status) {
    if (status < 200 || status > 999) {
        throw std::invalid_argument("TLS target: not a final status: " + std::to_string(status));
    }
    return status;
}

}  // namespace

// Each connection is served on a thread of its own with blocking calls: a test target needs
// no more, and they cost a fraction of the compiling that asynchronous ones do.
struct TlsTarget::State {
    explicit State(unsigned status_) : status(status_) {}

    LoopbackListener loop;
    ssl::context context{ssl::context::tls_server};
    std::atomic<unsigned> status;
    std::uint64_t next_connection = 1;  // on the loop's thread only
    std::vector<std::thread> threads;   // added on the loop's thread; joined when the target stops

    mutable std::mutex mutex;
    std::size_t connections = 0;
    std::size_t handshakes = 0;
    std::vector<TlsRequest> requests;
    // The sockets of the connections still served. A thread takes its own out before its
    // socket closes, so that stopping never shuts down a descriptor number that was reused.
    std::vector<int> open_sockets;
    bool stopping = false;

    // Ends every wait of every connection's thread: its blocked read or write fails at once.
    void shut_down_sockets() {
        const std::lock_guard lock(mutex);
        stopping = true;
        for (const int socket : open_sockets) {
            ::shutdown(socket, SHUT_RDWR);
        }
    }
};

namespace {

http::response<http::empty_body> make_answer(unsigned status,
                                             const http::request<http::string_body>& of) {
    http::response<http::empty_body> answer;
    answer.version(of.version());
    answer.result(status);
    if (http::int_to_status(status) == http::status::unknown) {
        answer.reason("Unknown");
    }
    if (status != 204 && status != 304) {
        answer.content_length(0);
    }
    answer.keep_alive(of.keep_alive());
    return answer;
}

void serve(TlsTarget::State& state, Stream& stream, std::uint64_t connection) {
    boost::system::error_code error;
    stream.handshake(ssl::stream_base::server, error);
    if (error) {
        return;
    }
    const char* const sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    const std::string server_name = sni != nullptr ? sni : "";
    {
        const std::lock_guard lock(state.mutex);
        ++state.handshakes;
    }
    beast::flat_buffer buffer;
    while (true) {
        http::request<http::string_body> request;
        http::read(stream, buffer, request, error);
        if (error) {
            return;  // the client left (with or without close_notify), or sent no HTTP
        }
        {
            const std::lock_guard lock(state.mutex);
            state.requests.push_back({connection, server_name, std::string(request.method_string()),
                                      std::string(request.target())});
        }
        const http::response<http::empty_body> answer = make_answer(state.status.load(), request);
        http::write(stream, answer, error);
        if (error) {
            return;
        }
        if (!answer.keep_alive()) {
            // Waits for the client's close_notify, or its close; stopping the target ends the
            // wait of a client that does neither.
            stream.shutdown(error);
            return;
        }
    }
}

void serve_and_close(TlsTarget::State& state, Stream& stream, std::uint64_t connection) {
    serve(state, stream, connection);
    const int socket = stream.next_layer().native_handle();
    {
        const std::lock_guard lock(state.mutex);
        std::erase(state.open_sockets, socket);
    }
    boost::system::error_code ignored;
    stream.next_layer().close(ignored);
}

}  // namespace

TlsTarget::TlsTarget(unsigned status)
    : ca_file_(directory_.path / "ca.pem"),
      state_(std::make_unique<State>(checked_status(status))) {
    const TestCertificates certificates = make_test_certificates();
    {
        std::ofstream out(ca_file_, std::ios::binary);
        out << certificates.ca_certificate;
        if (!out.flush()) {
            throw std::runtime_error("TLS target: cannot write " + ca_file_.string());
        }
    }

    State& state = *state_;
    state.context.use_certificate_chain(net::buffer(certificates.server_certificate));
    state.context.use_private_key(net::buffer(certificates.server_key), ssl::context::pem);

    start_listening(state.loop, "TLS target", [&state](tcp::socket socket) {
        {
            const std::lock_guard lock(state.mutex);
            if (state.stopping) {
                return;  // the socket closes here
            }
            ++state.connections;
            state.open_sockets.push_back(socket.native_handle());
        }
        auto stream = std::make_shared<Stream>(std::move(socket), state.context);
        state.threads.emplace_back([&state, stream, connection = state.next_connection++] {
            serve_and_close(state, *stream, connection);
        });
    });
}

TlsTarget::~TlsTarget() {
    State& state = *state_;
    stop_listening(state.loop, [&state] { state.shut_down_sockets(); });
    for (std::thread& thread : state.threads) {
        thread.join();
    }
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

void TlsTarget::set_status(unsigned status) {
    state_->status.store(checked_status(status));
}

std::size_t TlsTarget::connections() const {
    const std::lock_guard lock(state_->mutex);
    return state_->connections;
}

std::size_t TlsTarget::handshakes() const {
    const std::lock_guard lock(state_->mutex);
    return state_->handshakes;
}

std::size_t TlsTarget::request_count() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

std::vector<TlsRequest> TlsTarget::requests() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace tps::test
