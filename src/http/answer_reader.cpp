#include "http/answer_reader.hpp"

#include <boost/beast/http/error.hpp>

#include <cstring>
#include <string_view>

// An answer read from a connection's buffered bytes, whatever their split: the heads until
// the final one (interim answers skipped), then the body after the verdict, and what then
// becomes of the connection.
namespace tps {
namespace {

namespace http = boost::beast::http;

std::string_view buffered(const boost::beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

void begin_answer(AnswerReading& reading) {
    reading.parser.emplace();
    reading.head_bytes = 0;
    reading.final_head = false;
    reading.body_taken = 0;
}

void supply_missing_reason(boost::beast::flat_buffer& buffer) {
    // "HTTP/1.1 200\r\n": twelve bytes of version and code, then the line end.
    constexpr std::size_t CODE_END = 12;
    const std::string_view bytes = buffered(buffer);
    if (bytes.size() < CODE_END + 2 || bytes.substr(0, 7) != "HTTP/1." || bytes[8] != ' ' ||
        !is_digit(bytes[9]) || !is_digit(bytes[10]) || !is_digit(bytes[11]) ||
        bytes.substr(CODE_END, 2) != "\r\n" || buffer.size() == buffer.max_size()) {
        return;
    }
    buffer.prepare(1);
    char* data = static_cast<char*>(buffer.data().data());
    std::memmove(data + CODE_END + 1, data + CODE_END, buffer.size() - CODE_END);
    data[CODE_END] = ' ';
    buffer.commit(1);
}

HeadRead read_head(AnswerReading& reading, boost::beast::flat_buffer& buffer,
                   boost::system::error_code& error) {
    error = {};
    while (!reading.final_head) {
        AnswerParser& parser = *reading.parser;
        if (!parser.got_some()) {
            // The status line is given to the parser whole, so that one without its reason
            // can be mended first, however its bytes arrive.
            if (buffered(buffer).find('\n') == std::string_view::npos) {
                return HeadRead::need_more;
            }
            supply_missing_reason(buffer);
        }
        // Stops at the end of the head: the body is read only after the verdict.
        parser.eager(false);
        const std::size_t used = parser.put(buffer.data(), error);
        buffer.consume(used);
        reading.head_bytes += used;
        if (error == http::error::need_more) {
            error = {};
            return HeadRead::need_more;
        }
        if (error) {
            return HeadRead::invalid;
        }
        if (!parser.is_header_done()) {
            return HeadRead::need_more;  // cannot happen without need_more; never spin
        }
        const int status = parser.status();
        if (status < 100 || status >= 200 || status == 101) {
            reading.final_head = true;
            break;
        }
        // An interim answer: the final one follows, within what is left of the head limit.
        if (reading.head_bytes >= MAX_HEAD_BYTES) {
            error = http::error::header_limit;
            return HeadRead::invalid;
        }
        reading.parser.emplace();
        reading.parser->header_limit(
            static_cast<std::uint32_t>(MAX_HEAD_BYTES - reading.head_bytes));
    }
    return HeadRead::final_head;
}

boost::system::error_code read_body(AnswerReading& reading, boost::beast::flat_buffer& buffer) {
    AnswerParser& parser = *reading.parser;
    parser.eager(true);
    while (buffer.size() > 0 && !parser.is_done()) {
        boost::system::error_code error;
        const std::size_t used = parser.put(buffer.data(), error);
        buffer.consume(used);
        reading.body_taken += used;
        if (error == http::error::need_more) {
            return {};
        }
        if (error) {
            return error;
        }
        if (used == 0) {
            return {};  // nothing the parser can take yet: the caller reads more or stops
        }
    }
    return {};
}

AnswerEnd answer_end(const AnswerReading& reading, bool body_failed, std::size_t bytes_behind) {
    const AnswerParser& parser = *reading.parser;
    // persistent() is false too for a body that only the peer's close can end.
    if (body_failed || !parser.persistent() || reading.body_taken > DRAIN_LIMIT_BYTES) {
        return AnswerEnd::close;
    }
    if (!parser.is_done()) {
        return AnswerEnd::drain;
    }
    return bytes_behind == 0 ? AnswerEnd::keep : AnswerEnd::close;
}

}  // namespace tps
