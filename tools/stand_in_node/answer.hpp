// The answers the stand-in writes: heads, reason phrases and the small JSON bodies.
#pragma once

#include <boost/beast/http.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stand_in {

namespace http = boost::beast::http;

// The body points at text owned by the caller (or shared), so large bodies are never copied.
using Answer = http::response<http::span_body<const char>>;

// Header fields an answer carries beyond the usual ones, in the order they are written.
using Fields = std::vector<std::pair<http::field, std::string>>;

// The head every answer starts with: the status line (with "Unknown" as the reason of a code
// that has no standard one), then `fields`, then Content-Type application/json.
http::response_header<> answer_head(unsigned status, unsigned version, const Fields& fields = {});

// A complete answer: its head, keep-alive as asked, the body and its Content-Length (neither
// for 204 and 304), then `fields`.
Answer make_answer(unsigned status, unsigned version, bool keep_alive, std::string_view body,
                   const Fields& fields = {});

// An interim 1xx head, "HTTP/1.1 CODE REASON" and no fields; 103 is "Early Hints", which
// Beast does not name.
http::response<http::empty_body> make_interim(unsigned status);

// {"status":"ok","id":N}
std::string ok_body(std::uint64_t id);

// {"status":"error","error":"<reason>"}
std::string error_body(std::string_view reason);

// N bytes that form a JSON string when N >= 2.
std::string padding_body(std::size_t size);

// An answer for input that is not a request at all: written raw, then the connection closes.
std::string protocol_error_answer(unsigned status, std::string_view reason);

}  // namespace stand_in
