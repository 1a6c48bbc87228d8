// HTTP/1.1 messages for the test support's own clients and servers, written by Beast's
// serializer and read by Beast's parser. The rest of the support calls these plain functions:
// Beast's templates are instantiated here once, and they are most of what compiling the
// support would otherwise cost in every file that speaks HTTP.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tps::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (any case).
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

// A request or an answer as read; the fields of the other kind stay empty.
struct HttpMessage {
    std::string method;   // requests
    std::string target;   // requests
    unsigned status = 0;  // answers
    std::string reason;   // answers
    unsigned version = 11;
    HeaderList headers;  // as received: names in their case, in their order
    std::string body;
    bool keep_alive = false;  // the connection stays open after this message
};

// The bytes of a request: the request line, `headers` in their order, then the body. A
// Content-Length fitting the body and method is added unless the headers give Content-Length or
// Transfer-Encoding.
std::string serialized_request(std::string_view method, std::string_view target, unsigned version,
                               const HeaderList& headers, std::string_view body);

// The bytes of an answer without a body: "Content-Length: 0" (none for 204 and 304) and the
// Connection header that keeps the connection open, or not, as `version` needs it said.
std::string serialized_empty_answer(unsigned status, unsigned version, bool keep_alive);

enum class ReadStatus { more, done, failed };

// Reads one message from bytes as they arrive; a fresh reader for the next message.
struct MessageReader {
    enum class Kind { request, answer };
    // A request's body may hold up to 64 MiB, an answer's any size.
    // `answer_to_head`: the answer has no body, whatever its headers say.
    explicit MessageReader(Kind kind, bool answer_to_head = false);
    ~MessageReader();
    MessageReader(const MessageReader&) = delete;
    MessageReader& operator=(const MessageReader&) = delete;

    struct Parser;
    std::unique_ptr<Parser> parser;
    std::string error;  // why, once reading failed
};

// Hands the reader what `pending` holds and erases what it took; bytes past the end of the
// message stay in `pending`.
ReadStatus read_from(MessageReader& reader, std::string& pending);
// The peer closed: an answer whose end is the end of the connection is complete there; no
// message at all, or part of one, is a failure.
ReadStatus read_end(MessageReader& reader);
// The message, once it is done.
HttpMessage take_message(MessageReader& reader);

}  // namespace tps::test
