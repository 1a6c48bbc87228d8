#include "support/http_client.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace tps::test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

bool same_name(std::string_view a, std::string_view b) {
    return beast::iequals(a, b);
}

bool has_header(const HeaderList& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return same_name(header.first, name); });
}

std::string serialize(const HttpRequest& request, std::uint16_t port) {
    http::request<http::string_body> message;
    message.method_string(request.method);
    message.target(request.target);
    message.version(request.version);
    message.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : request.headers) {
        message.insert(name, value);
    }
    if (!request.body.empty() && !has_header(request.headers, "Content-Type")) {
        message.set(http::field::content_type, "application/json");
    }
    message.body() = request.body;
    if (!has_header(request.headers, "Content-Length") &&
        !has_header(request.headers, "Transfer-Encoding")) {
        message.prepare_payload();
    }
    std::ostringstream text;
    text << message;
    return text.str();
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [header_name, value] : headers) {
        if (same_name(header_name, name)) {
            return value;
        }
    }
    return std::nullopt;
}

HttpConnection::HttpConnection(std::uint16_t port_) : port(port_), raw(port_) {}

HttpReply HttpConnection::request(const HttpRequest& request, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    HttpReply reply;
    if (!raw.send(serialize(request, port))) {
        reply.error = "the request could not be sent";
        return reply;
    }
    // Interim (1xx) answers come before the final one; the deadline bounds the loop.
    while (true) {
        http::response_parser<http::string_body> parser;
        parser.eager(true);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        parser.skip(request.method == "HEAD");
        while (!parser.is_done()) {
            if (!unread.empty()) {
                beast::error_code ec;
                const std::size_t used =
                    parser.put(boost::asio::buffer(unread.data(), unread.size()), ec);
                unread.erase(0, used);
                if (ec && ec != http::error::need_more) {
                    reply.error = "malformed answer: " + ec.message();
                    return reply;
                }
                if (parser.is_done()) {
                    break;
                }
                if (!ec && used > 0 && !unread.empty()) {
                    continue;
                }
            }
            if (raw.peer_closed) {
                // An answer whose end is the end of the connection is complete there; no
                // answer at all is not an answer.
                beast::error_code ec;
                if (parser.got_some()) {
                    parser.put_eof(ec);
                }
                if (parser.got_some() && !ec && parser.is_done()) {
                    break;
                }
                reply.error = "connection closed before a complete answer";
                return reply;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                reply.error = "timed out waiting for the answer";
                return reply;
            }
            unread += raw.receive_some(left);
        }
        http::response<http::string_body> message = parser.release();
        const unsigned status = message.result_int();
        if (status >= 100 && status < 200) {
            continue;
        }
        reply.status = status;
        reply.reason = std::string(message.reason());
        for (const auto& field : message) {
            reply.headers.emplace_back(std::string(field.name_string()),
                                       std::string(field.value()));
        }
        reply.keep_alive = message.keep_alive();
        reply.body = std::move(message.body());
        return reply;
    }
}

HttpReply HttpConnection::post(std::string_view target, std::string_view body,
                               std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.target = std::string(target);
    request.body = std::string(body);
    return this->request(request, timeout);
}

HttpReply http_request(std::uint16_t port, const HttpRequest& request,
                       std::chrono::milliseconds timeout) {
    try {
        HttpConnection connection(port);
        return connection.request(request, timeout);
    } catch (const std::runtime_error& error) {
        HttpReply reply;
        reply.error = error.what();
        return reply;
    }
}

HttpReply http_post(std::uint16_t port, std::string_view target, std::string_view body,
                    std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.target = std::string(target);
    request.body = std::string(body);
    return http_request(port, request, timeout);
}

HttpReply http_get(std::uint16_t port, std::string_view target, std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = "GET";
    request.target = std::string(target);
    return http_request(port, request, timeout);
}

}  // namespace tps::test
