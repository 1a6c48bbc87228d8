#include "http/request_head.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>

#include <charconv>
#include <sstream>

// A request's head rendered once per hop plan by Beast, with only the Content-Length value left
// for each request to fill in.
namespace tps::detail {
namespace {

namespace http = boost::beast::http;

// What Beast writes for a Content-Length of 0, with the line break that precedes every field.
constexpr std::string_view ZERO_LENGTH_FIELD = "\r\nContent-Length: 0\r\n";
constexpr std::string_view LENGTH_NAME = "\r\nContent-Length: ";

}  // namespace

RequestHead::RequestHead(http::verb method, std::string_view target, std::string_view host,
                         std::string_view proxy_authorization)
    : method_(method), length_at_(std::string::npos) {
    http::request<http::empty_body> request(method, target, 11);
    request.set(http::field::host, host);
    request.set(http::field::accept, "*/*");
    const bool with_body = method == http::verb::post;
    if (with_body) {
        request.set(http::field::content_type, "application/json");
        request.content_length(0);
    }
    if (!proxy_authorization.empty()) {
        request.set(http::field::proxy_authorization, proxy_authorization);
    }
    std::ostringstream rendered;
    rendered << request.base();
    text_ = std::move(rendered).str();
    if (with_body) {
        // The first such line is ours: it stands before any field a caller's value fills.
        const std::size_t field = text_.find(ZERO_LENGTH_FIELD);
        if (field != std::string::npos) {
            length_at_ = field + LENGTH_NAME.size();
            text_.erase(length_at_, 1);
        }
    }
}

RequestBuffers RequestHead::buffers(std::string_view body, LengthDigits& digits) const {
    if (length_at_ == std::string::npos) {
        return {boost::asio::buffer(text_), boost::asio::const_buffer(),
                boost::asio::const_buffer(), boost::asio::const_buffer()};
    }
    const auto written =
        std::to_chars(digits.chars.data(), digits.chars.data() + digits.chars.size(), body.size());
    digits.size = static_cast<std::size_t>(written.ptr - digits.chars.data());
    return {boost::asio::buffer(text_.data(), length_at_),
            boost::asio::buffer(digits.chars.data(), digits.size),
            boost::asio::buffer(text_.data() + length_at_, text_.size() - length_at_),
            boost::asio::buffer(body)};
}

}  // namespace tps::detail
