/*
 * Converts between plain strings and HTTP messages, with Beast kept behind the functions. Writing
 * builds a Beast message and drains its serializer into a string. Reading is incremental: a reader
 * is created for a request or an answer, fed through `read_from` until it reports done, or through
 * `read_end` when the peer closes first, and then emptied by `take_message`. A reader serves one
 * message, while the caller's `pending` buffer carries surplus bytes over to the next.
 */
#include "support/http_messages.hpp"

#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <limits>

namespace tps::test {

namespace beast = boost::beast;
namespace http = beast::http;

// Beast's request and answer parsers are different types, so there is a slot for each; the
// MessageReader constructor fills exactly one and `visit` relies on that.
struct MessageReader::Parser {
    std::optional<http::request_parser<http::string_body>> request;
    std::optional<http::response_parser<http::string_body>> answer;

    // The visitor is compiled for both parser types, so it must be generic and return the same
    // type for both.
    template <typename Visitor>
    decltype(auto) visit(Visitor&& visitor) {
        return request ? visitor(*request) : visitor(*answer);
    }
};

namespace {

template <bool IS_REQUEST>
std::string message_bytes(const http::message<IS_REQUEST, http::string_body>& message) {
    http::serializer<IS_REQUEST, http::string_body> serializer(message);
    std::string bytes;
    beast::error_code error;
    while (!error && !serializer.is_done()) {
        serializer.next(error, [&](beast::error_code&, const auto& buffers) {
            bytes += beast::buffers_to_string(buffers);
            // Tells the serializer that the bytes were taken; without this it would offer the same
            // ones again and the loop would not end.
            serializer.consume(beast::buffer_bytes(buffers));
        });
    }
    return bytes;
}

template <bool IS_REQUEST>
HeaderList headers_of(const http::message<IS_REQUEST, http::string_body>& message) {
    HeaderList headers;
    for (const auto& field : message) {
        headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return headers;
}

}  // namespace

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    const auto found = std::ranges::find_if(
        headers, [&](const auto& header) { return beast::iequals(header.first, name); });
    if (found == headers.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string serialized_request(std::string_view method, std::string_view target, unsigned version,
                               const HeaderList& headers, std::string_view body) {
    http::request<http::string_body> message;
    message.method_string(method);
    message.target(target);
    message.version(version);
    for (const auto& [name, value] : headers) {
        // `insert` keeps repeated names, where `set` would replace the earlier value, so tests can
        // send duplicate headers.
        message.insert(name, value);
    }
    message.body() = std::string(body);
    // `prepare_payload` would overwrite framing headers, so it is left out when the caller gave
    // one. A test can thus send "Content-Length: 10" with a body of 3 bytes.
    if (!find_header(headers, "Content-Length") && !find_header(headers, "Transfer-Encoding")) {
        message.prepare_payload();
    }
    return message_bytes(message);
}

std::string serialized_empty_answer(unsigned status, unsigned version, bool keep_alive) {
    http::response<http::string_body> answer;
    answer.version(version);
    answer.result(status);
    if (http::int_to_status(status) == http::status::unknown) {
        answer.reason("Unknown");
    }
    if (status != 204 && status != 304) {
        answer.content_length(0);
    }
    // Must follow `version`, which decides what is written: staying open needs no header in
    // HTTP/1.1 but "Connection: keep-alive" in 1.0, and closing needs "Connection: close" only in
    // 1.1.
    answer.keep_alive(keep_alive);
    return message_bytes(answer);
}

MessageReader::MessageReader(Kind kind, bool answer_to_head) : parser(std::make_unique<Parser>()) {
    if (kind == Kind::request) {
        parser->request.emplace();
        // Room for a request larger than a socket takes in one write.
        parser->request->body_limit(std::uint64_t{64} << 20U);
    } else {
        parser->answer.emplace();
        // Beast parsers have a default body limit, which would make large answers fail.
        parser->answer->body_limit(std::numeric_limits<std::uint64_t>::max());
        // Has to be set before any bytes are parsed. An answer to HEAD may announce a
        // Content-Length, and the parser would otherwise wait for a body that never comes.
        parser->answer->skip(answer_to_head);
    }
    // Lets one call go on from the head into the body instead of stopping after each element.
    parser->visit([](auto& beast_parser) { beast_parser.eager(true); });
}

// Defined here because destroying the unique_ptr needs the complete Parser type.
MessageReader::~MessageReader() = default;

ReadStatus read_from(MessageReader& reader, std::string& pending) {
    return reader.parser->visit([&](auto& parser) {
        // One call may stop at the end of the head with body bytes still to go: then again.
        while (!pending.empty() && !parser.is_done()) {
            beast::error_code error;
            const std::size_t used =
                parser.put(boost::asio::buffer(pending.data(), pending.size()), error);
            // Erased before the error is looked at, since the parser may have consumed whole lines
            // before it ran short.
            pending.erase(0, used);
            // Not a failure: the unfinished piece stays in `pending` and is offered again once
            // more bytes have been appended.
            if (error == http::error::need_more) {
                break;
            }
            if (error) {
                reader.error = error.message();
                return ReadStatus::failed;
            }
            // Without progress another round would be the same, so this keeps the loop from
            // spinning.
            if (used == 0) {
                break;
            }
        }
        return parser.is_done() ? ReadStatus::done : ReadStatus::more;
    });
}

ReadStatus read_end(MessageReader& reader) {
    return reader.parser->visit([&](auto& parser) {
        beast::error_code error;
        // The end of input is reported only to a parser that has seen bytes; with none, the check
        // below fails and the fallback text is used.
        if (parser.got_some()) {
            parser.put_eof(error);
        }
        if (parser.got_some() && !error && parser.is_done()) {
            return ReadStatus::done;
        }
        reader.error = error ? error.message() : "the connection closed before a whole message";
        return ReadStatus::failed;
    });
}

HttpMessage take_message(MessageReader& reader) {
    HttpMessage message;
    if (reader.parser->request) {
        // `release` moves the message out of the parser, so a reader can be taken from once, and
        // only after it reported done.
        http::request<http::string_body> request = reader.parser->request->release();
        message.method = std::string(request.method_string());
        message.target = std::string(request.target());
        message.version = request.version();
        message.headers = headers_of(request);
        message.keep_alive = request.keep_alive();
        message.body = std::move(request.body());
    } else {
        http::response<http::string_body> answer = reader.parser->answer->release();
        // The numeric code is kept as received, even when Beast has no name for it.
        message.status = answer.result_int();
        message.reason = std::string(answer.reason());
        message.version = answer.version();
        message.headers = headers_of(answer);
        message.keep_alive = answer.keep_alive();
        message.body = std::move(answer.body());
    }
    return message;
}

}  // namespace tps::test
