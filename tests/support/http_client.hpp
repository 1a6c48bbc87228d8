// A tiny blocking HTTP/1.1 client for tests: Beast writes the request and parses the answer,
// a plain socket with bounded waits carries them.
#pragma once

#include "support/http_messages.hpp"
#include "support/raw_connection.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tps::test {

using namespace std::chrono_literals;

struct HttpRequest {
    std::string method = "POST";
    std::string target;
    std::string body;
    // Sent after Host (and, when there is a body, Content-Type: application/json and
    // Content-Length, unless given here).
    HeaderList headers;
    unsigned version = 11;  // 10 for HTTP/1.0
};

struct HttpReply {
    std::string error;  // not empty: no complete answer (refused, reset, timed out, not HTTP)
    unsigned status = 0;
    std::string reason;
    HeaderList headers;  // as received
    std::string body;
    bool keep_alive = false;  // the server keeps the connection open after this answer

    bool ok() const { return error.empty(); }
    // The first header of that name (any case).
    std::optional<std::string> header(std::string_view name) const;
};

// Several requests, one after the other, on one connection.
struct HttpConnection {
    // Connects to 127.0.0.1:port; throws std::runtime_error when that fails.
    explicit HttpConnection(std::uint16_t port);

    // Sends the request and reads one final answer (interim 1xx answers are skipped), waiting at
    // most `timeout` in all.
    HttpReply request(const HttpRequest& request, std::chrono::milliseconds timeout = 10s);
    HttpReply post(std::string_view target, std::string_view body,
                   std::chrono::milliseconds timeout = 10s);

    std::uint16_t port;
    RawConnection raw;
    std::string unread;  // bytes received past the last answer
};

// One request on a fresh connection that is closed afterwards. A refused connection gives a
// reply with an error, not an exception.
HttpReply http_request(std::uint16_t port, const HttpRequest& request,
                       std::chrono::milliseconds timeout = 10s);
HttpReply http_post(std::uint16_t port, std::string_view target, std::string_view body,
                    std::chrono::milliseconds timeout = 10s);
HttpReply http_get(std::uint16_t port, std::string_view target,
                   std::chrono::milliseconds timeout = 10s);

}  // namespace tps::test
