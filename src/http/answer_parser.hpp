#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tps {

// The largest answer head accepted; anything longer is an error, not a reason to buffer.
inline constexpr std::size_t MAX_HEAD_BYTES = std::size_t{64} * 1024;

// Reads one answer: the head parsed strictly by Beast (status line, fields, framing), the
// body counted and thrown away as it passes. Nothing of the head is stored but the status
// and, for a redirect, its Location: no field container, no body buffer.
class AnswerParser final : public boost::beast::http::basic_parser<false> {
  public:
    AnswerParser();

    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] const std::string& location() const { return location_; }  // "" if none
    [[nodiscard]] std::uint64_t body_bytes() const { return body_bytes_; }
    // Whether the connection may carry another request once this answer is complete. Beast's
    // keep_alive() lets an HTTP/1.0 answer persist on "keep-alive" even beside "close"; here
    // "close" wins in either version, and an HTTP/1.0 answer framed by Transfer-Encoding ends
    // its connection, as HTTP/1.1's rules for connection persistence say. False too for a
    // body that only the peer's close can end.
    [[nodiscard]] bool persistent() const;

  private:
    void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_str,
                         boost::beast::string_view target, int version,
                         boost::beast::error_code& ec) override;
    void on_response_impl(int code, boost::beast::string_view reason, int version,
                          boost::beast::error_code& ec) override;
    void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                       boost::beast::string_view value, boost::beast::error_code& ec) override;
    void on_header_impl(boost::beast::error_code& ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                           boost::beast::error_code& ec) override;
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                              boost::beast::error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view body,
                                   boost::beast::error_code& ec) override;
    void on_finish_impl(boost::beast::error_code& ec) override;

    int status_ = 0;
    int version_ = 11;
    bool close_token_ = false;        // a Connection field of the head names "close"
    bool transfer_encoding_ = false;  // the head has a Transfer-Encoding field
    std::string location_;
    std::uint64_t body_bytes_ = 0;
};

// 301, 302, 303, 307 and 308 send the client on; every other status, 3xx included, is an
// answer in itself.
[[nodiscard]] bool is_redirect_status(int status);

}  // namespace tps
