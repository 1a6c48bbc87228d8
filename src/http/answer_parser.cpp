#include "http/answer_parser.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

// Beast's parser told what to keep of an answer: its status, whether its connection may carry
// another request, and a redirect's Location; the body is counted as it passes and dropped.
namespace tps {

namespace http = boost::beast::http;

AnswerParser::AnswerParser() {
    header_limit(static_cast<std::uint32_t>(MAX_HEAD_BYTES));
    body_limit(boost::none);  // bodies are counted and dropped, never held
    eager(true);
}

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void AnswerParser::on_request_impl(http::verb /*method*/, boost::beast::string_view /*method_str*/,
                                   boost::beast::string_view /*target*/, int /*version*/,
                                   boost::beast::error_code& ec) {
    ec = http::error::bad_method;  // never called for a response parser
}

void AnswerParser::on_response_impl(int code, boost::beast::string_view /*reason*/, int version,
                                    boost::beast::error_code& ec) {
    // The client speaks HTTP/1.1; an answer in any other version is not one it understands.
    if (version != 10 && version != 11) {
        ec = http::error::bad_version;
        return;
    }
    status_ = code;
    version_ = version;
}

bool AnswerParser::persistent() const {
    return keep_alive() && !close_token_ && !(version_ == 10 && transfer_encoding_);
}

void AnswerParser::on_field_impl(http::field name, boost::beast::string_view /*name_string*/,
                                 boost::beast::string_view value, boost::beast::error_code& ec) {
    ec = {};
    if (is_header_done()) {
        return;  // a trailer: it frames nothing and decides nothing
    }
    if (name == http::field::connection) {
        for (const auto token : http::token_list{value}) {
            close_token_ = close_token_ || boost::beast::iequals(token, "close");
        }
    }
    if (name == http::field::transfer_encoding) {
        transfer_encoding_ = true;
    }
    if (name == http::field::location && location_.empty() && is_redirect_status(status_)) {
        location_.assign(value.data(), value.size());
    }
}

void AnswerParser::on_header_impl(boost::beast::error_code& ec) {
    ec = {};
}

void AnswerParser::on_body_init_impl(const boost::optional<std::uint64_t>& /*content_length*/,
                                     boost::beast::error_code& ec) {
    ec = {};
}

std::size_t AnswerParser::on_body_impl(boost::beast::string_view body,
                                       boost::beast::error_code& ec) {
    ec = {};
    body_bytes_ += body.size();
    return body.size();
}

void AnswerParser::on_chunk_header_impl(std::uint64_t /*size*/,
                                        boost::beast::string_view /*extensions*/,
                                        boost::beast::error_code& ec) {
    ec = {};
}

std::size_t AnswerParser::on_chunk_body_impl(std::uint64_t /*remain*/,
                                             boost::beast::string_view body,
                                             boost::beast::error_code& ec) {
    ec = {};
    body_bytes_ += body.size();
    return body.size();
}

void AnswerParser::on_finish_impl(boost::beast::error_code& ec) {
    ec = {};
}

}  // namespace tps
