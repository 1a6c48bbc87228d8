/*
 * Sends test requests over a loopback socket and turns whatever comes back into a reply. A request
 * is serialized and sent in one go; received bytes then collect in the connection's `unread`
 * buffer, from which a message reader takes one answer at a time. What follows an answer stays in
 * that buffer for the next request, so requests on a connection must run one after the other.
 * Failures after connecting are reported in the reply's error text, and the one-shot helpers turn
 * a failed connect into the same form.
 */
#include "support/http_client.hpp"

#include <stdexcept>

namespace tps::test {
namespace {

std::string serialize(const HttpRequest& request, std::uint16_t port) {
    // Host goes in unconditionally, so a Host among the request's own headers is sent as a second
    // one.
    HeaderList headers = {{"Host", "127.0.0.1:" + std::to_string(port)}};
    headers.insert(headers.end(), request.headers.begin(), request.headers.end());
    if (!request.body.empty() && !find_header(request.headers, "Content-Type")) {
        headers.emplace_back("Content-Type", "application/json");
    }
    return serialized_request(request.method, request.target, request.version, headers,
                              request.body);
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
    return find_header(headers, name);
}

HttpConnection::HttpConnection(std::uint16_t port_) : port(port_), raw(port_) {}

HttpReply HttpConnection::request(const HttpRequest& request, std::chrono::milliseconds timeout) {
    // One deadline covers the interim answers and the final one together; it does not start again
    // with each read.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    HttpReply reply;
    if (!raw.send(serialize(request, port))) {
        reply.error = "the request could not be sent";
        return reply;
    }
    // Interim (1xx) answers come before the final one; the deadline bounds the loop.
    while (true) {
        MessageReader reader(MessageReader::Kind::answer, request.method == "HEAD");
        while (true) {
            // Parses before receiving, so bytes left from the previous answer are used first, and
            // an answer that arrived together with the close is still taken.
            const ReadStatus status = read_from(reader, unread);
            if (status == ReadStatus::done) {
                break;
            }
            if (status == ReadStatus::failed) {
                reply.error = "malformed answer: " + reader.error;
                return reply;
            }
            if (raw.peer_closed) {
                // An answer whose end is the end of the connection is complete there; no
                // answer at all is not an answer.
                if (read_end(reader) == ReadStatus::done) {
                    break;
                }
                reply.error = "connection closed before a complete answer";
                return reply;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The time left is cut to whole milliseconds, so a remainder of 0.4 ms already counts
            // as a timeout.
            if (left.count() <= 0) {
                reply.error = "timed out waiting for the answer";
                return reply;
            }
            unread += raw.receive_some(left);
        }
        HttpMessage message = take_message(reader);
        // With "100 Continue" followed by "200 OK", the first is dropped here and a fresh reader
        // goes on with the bytes behind it.
        if (message.status >= 100 && message.status < 200) {
            continue;
        }
        reply.status = message.status;
        reply.reason = std::move(message.reason);
        reply.headers = std::move(message.headers);
        reply.keep_alive = message.keep_alive;
        reply.body = std::move(message.body);
        return reply;
    }
}

HttpReply HttpConnection::post(std::string_view target, std::string_view body,
                               std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.target = std::string(target);
    request.body = std::string(body);
    // The local variable hides the member function of the same name, hence `this->`.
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
