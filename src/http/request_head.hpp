#pragma once

// Internal to src/http/: the fixed part of a request's head, rendered once per origin, target
// and method, and the whole request as the buffers of one gathered write.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/verb.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tps::detail {

// The decimal digits of one request's Content-Length: kept beside the request until it has
// been written, since the write's buffers point into it.
struct LengthDigits {
    std::array<char, 20> chars{};  // the longest 64-bit number
    std::size_t size = 0;
};

// Head and body of one request: up to four pieces, written with one system call.
using RequestBuffers = std::array<boost::asio::const_buffer, 4>;

// Room for a whole request gathered into one piece before it is written: the benchmark's fit
// many times over.
inline constexpr std::size_t GATHER_BYTES = 4096;

// Every field of a request's head that does not depend on its body, in the order and the
// spelling Beast writes them: the request line (origin-form, or the whole URL for an http
// proxy), Host, Accept: */*, for a POST Content-Type: application/json and Content-Length,
// and Proxy-Authorization when one is given. Only the value of Content-Length is left open:
// each request fills it in with the size of its own body.
class RequestHead {
  public:
    RequestHead(boost::beast::http::verb method, std::string_view target, std::string_view host,
                std::string_view proxy_authorization);

    [[nodiscard]] boost::beast::http::verb method() const { return method_; }

    // The request with `body` as buffers; `digits` receives the Content-Length value the
    // buffers point to. A request without Content-Length (not a POST) sends no body.
    [[nodiscard]] RequestBuffers buffers(std::string_view body, LengthDigits& digits) const;

  private:
    boost::beast::http::verb method_;
    std::string text_;       // the head with the Content-Length value left out
    std::size_t length_at_;  // where that value goes; npos when there is no such field
};

}  // namespace tps::detail
