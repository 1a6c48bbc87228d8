#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "http/answer_parser.hpp"

// Reading an answer from the bytes a connection has buffered, as they arrive: first its head,
// on which the request is judged, then (after the verdict) its body. Pure: no socket, no
// clock, so that any split of the same bytes can be tried against it.
namespace tps {

enum class HeadRead {
    need_more,   // the final head is not complete yet; read more and call again
    final_head,  // the final answer's head is complete; `parser` holds it, the body follows
    invalid,     // the bytes are not an answer this client can read; `error` says why
};

// What reading one request's answer carries from one arrival of bytes to the next.
struct AnswerReading {
    std::optional<AnswerParser> parser;  // the answer (or interim answer) being read
    // The bytes of this request's heads so far, interim answers included: together they are
    // held to MAX_HEAD_BYTES, so an endless run of "100 Continue" ends as an error.
    std::size_t head_bytes = 0;
    bool final_head = false;  // the verdict has been taken; only the body remains
    // Every byte the parser has taken after the final head: payload, chunk framing,
    // extensions and trailers alike. What a drain may take in is bounded by this, not by the
    // payload, so that a body of tiny chunks with huge extensions is not endless.
    std::uint64_t body_taken = 0;
};

// Starts reading a new answer: a fresh parser, no head bytes yet.
void begin_answer(AnswerReading& reading);

// Feeds the buffered bytes to the parser until the final answer's head is complete: interim
// answers (1xx other than 101) are skipped. Consumes exactly the bytes of the heads it read:
// whatever follows the final head (its body, or more) stays in `buffer`, so a bad body can
// never change the verdict of a good head.
HeadRead read_head(AnswerReading& reading, boost::beast::flat_buffer& buffer,
                   boost::system::error_code& error);

// After the verdict: feeds the buffered bytes to the parser's body until the answer is
// complete or the bytes run out. Returns the parser's error, if any. Every call consumes
// bytes or leaves the buffer as it was with the answer complete or more bytes needed.
boost::system::error_code read_body(AnswerReading& reading, boost::beast::flat_buffer& buffer);

// An answer's body is never read, but a small one that arrives promptly is swallowed so that
// its connection can serve the next request (this bounds every byte of it, framing included). A
// bigger or slower one costs its connection instead: the outcome is fixed at the head, so nothing
// waits for the rest.
inline constexpr std::uint64_t DRAIN_LIMIT_BYTES = std::uint64_t{64} * 1024;

// What becomes of a connection after the verdict, each time the body bytes at hand are read.
enum class AnswerEnd {
    keep,   // the answer is complete with nothing behind it: the connection may serve again
    drain,  // the body is still coming, and small enough so far: read on
    close,  // a body that is not valid, too big, or only ended by the peer's close; the
            // connection the peer asked to close; or bytes behind the answer, which would be
            // read as the next request's answer
};

// `body_failed`: the body could not be read (not valid, or no room to read it into);
// `bytes_behind`: what the buffer still holds once the parser has taken its share.
AnswerEnd answer_end(const AnswerReading& reading, bool body_failed, std::size_t bytes_behind);

// A status line without its reason phrase ("HTTP/1.1 200" and the line end) is given the
// space a strict parser wants after the code; the reason is never used. Acts only when such
// a line starts `buffer`.
void supply_missing_reason(boost::beast::flat_buffer& buffer);

}  // namespace tps
