#include "support/tls_target.hpp"

#include "support/test_certificates.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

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
using boost::system::error_code;
using Stream = beast::ssl_stream<beast::tcp_stream>;

namespace {

using namespace std::chrono_literals;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
// How long a closing connection waits for the client's close_notify.
constexpr auto shutdown_time = 2s;

unsigned checked_status(unsigned status) {
    if (status < 200 || status > 999) {
        throw std::invalid_argument("TLS target: not a final status: " + std::to_string(status));
    }
    return status;
}

}  // namespace

struct TlsTarget::State {
    explicit State(unsigned status_) : status(status_) {}

    net::io_context io{1};
    ssl::context context{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::thread thread;

    // On the target's thread only: every connection, closed when the target stops.
    std::vector<std::weak_ptr<Stream>> streams;
    std::uint64_t next_connection = 1;
    bool stopped = false;

    std::atomic<unsigned> status;

    mutable std::mutex mutex;
    std::size_t connections = 0;
    std::size_t handshakes = 0;
    std::vector<TlsRequest> requests;

    void close_everything() {
        stopped = true;
        error_code ignored;
        acceptor.close(ignored);
        for (const auto& weak : streams) {
            if (const auto stream = weak.lock()) {
                beast::get_lowest_layer(*stream).close();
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
    if (const auto [ec] = co_await stream->async_handshake(ssl::stream_base::server, use_tuple);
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
        if (const auto [ec, count] = co_await http::async_read(*stream, buffer, request, use_tuple);
            ec) {
            co_return;  // the client left (with or without close_notify), or sent no HTTP
        }
        {
            const std::lock_guard lock(state.mutex);
            state.requests.push_back({connection, server_name, std::string(request.method_string()),
                                      std::string(request.target())});
        }
        http::response<http::empty_body> answer = make_answer(state.status.load(), request);
        if (const auto [ec, count] = co_await http::async_write(*stream, answer, use_tuple); ec) {
            co_return;
        }
        if (!answer.keep_alive()) {
            beast::get_lowest_layer(*stream).expires_after(shutdown_time);
            co_await stream->async_shutdown(use_tuple);
            co_return;
        }
    }
}

net::awaitable<void> accept_clients(TlsTarget::State& state) {
    while (true) {
        tcp::socket socket(state.io);
        const auto [ec] = co_await state.acceptor.async_accept(socket, use_tuple);
        // An accept that completed just before the stop brings a socket nothing would close.
        if (ec || state.stopped) {
            co_return;
        }
        {
            const std::lock_guard lock(state.mutex);
            ++state.connections;
        }
        std::erase_if(state.streams, [](const std::weak_ptr<Stream>& s) { return s.expired(); });
        auto stream = std::make_shared<Stream>(beast::tcp_stream(std::move(socket)), state.context);
        state.streams.push_back(stream);
        net::co_spawn(state.io, serve(state, std::move(stream), state.next_connection++),
                      net::detached);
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

    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    error_code ec;
    state.acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        state.acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        state.acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("TLS target cannot listen on 127.0.0.1: " + ec.message());
    }
    state.port = state.acceptor.local_endpoint().port();
    net::co_spawn(state.io, accept_clients(state), net::detached);
    state.thread = std::thread([&state] { state.io.run(); });
}

TlsTarget::~TlsTarget() {
    State& state = *state_;
    // Closing every socket ends every coroutine, and with them the loop's work.
    net::post(state.io, [&state] { state.close_everything(); });
    state.thread.join();
}

std::uint16_t TlsTarget::port() const {
    return state_->port;
}

const std::filesystem::path& TlsTarget::ca_file() const {
    return ca_file_;
}

std::string TlsTarget::base_url() const {
    return "https://127.0.0.1:" + std::to_string(state_->port);
}

std::string TlsTarget::localhost_url() const {
    return "https://localhost:" + std::to_string(state_->port);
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
