#include "support/tls_target.hpp"

#include "support/loopback_listener.hpp"
#include "support/test_certificates.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace tps::test {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Stream = ssl::stream<tcp::socket>;

namespace {

using namespace std::chrono_literals;

// How long a closing connection waits for the client's close_notify.
constexpr auto SHUTDOWN_TIME = 2s;

unsigned checked_status(unsigned status) {
    if (status < 200 || status > 999) {
        throw std::invalid_argument("TLS target: not a final status: " + std::to_string(status));
    }
    return status;
}

}  // namespace

struct TlsTarget::State {
    explicit State(unsigned status_) : status(status_) {}

    LoopbackListener loop;
    ssl::context context{ssl::context::tls_server};

    // On the target's thread only: every connection, closed when the target stops.
    std::vector<std::weak_ptr<Stream>> streams;
    std::uint64_t next_connection = 1;

    std::atomic<unsigned> status;

    mutable std::mutex mutex;
    std::size_t connections = 0;
    std::size_t handshakes = 0;
    std::vector<TlsRequest> requests;

    void close_streams() {
        for (const auto& weak : streams) {
            if (const auto stream = weak.lock()) {
                stream->lowest_layer().close();
            }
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

net::awaitable<void> serve(TlsTarget::State& state, std::shared_ptr<Stream> stream,
                           std::uint64_t connection) {
    if (const auto [ec] = co_await stream->async_handshake(ssl::stream_base::server, USE_TUPLE);
        ec) {
        co_return;
    }
    const char* const sni = SSL_get_servername(stream->native_handle(), TLSEXT_NAMETYPE_host_name);
    const std::string server_name = sni != nullptr ? sni : "";
    {
        const std::lock_guard lock(state.mutex);
        ++state.handshakes;
    }
    beast::flat_buffer buffer;
    while (true) {
        http::request<http::string_body> request;
        if (const auto [ec, count] = co_await http::async_read(*stream, buffer, request, USE_TUPLE);
            ec) {
            co_return;  // the client left (with or without close_notify), or sent no HTTP
        }
        {
            const std::lock_guard lock(state.mutex);
            state.requests.push_back({connection, server_name, std::string(request.method_string()),
                                      std::string(request.target())});
        }
        http::response<http::empty_body> answer = make_answer(state.status.load(), request);
        if (const auto [ec, count] = co_await http::async_write(*stream, answer, USE_TUPLE); ec) {
            co_return;
        }
        if (!answer.keep_alive()) {
            // A client that never sends its close_notify is cut off.
            net::steady_timer limit(stream->get_executor(), SHUTDOWN_TIME);
            limit.async_wait([stream](const boost::system::error_code& ec) {
                if (!ec) {
                    stream->lowest_layer().close();
                }
            });
            co_await stream->async_shutdown(USE_TUPLE);
            limit.cancel();
            co_return;
        }
    }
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
            ++state.connections;
        }
        std::erase_if(state.streams, [](const std::weak_ptr<Stream>& s) { return s.expired(); });
        auto stream = std::make_shared<Stream>(std::move(socket), state.context);
        state.streams.push_back(stream);
        net::co_spawn(state.loop.io, serve(state, std::move(stream), state.next_connection++),
                      net::detached);
    });
}

TlsTarget::~TlsTarget() {
    State& state = *state_;
    stop_listening(state.loop, [&state] { state.close_streams(); });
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
