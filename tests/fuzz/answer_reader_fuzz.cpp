// Answers as any server may send them, read in the reads the fuzzer chooses. The reading is the
// client's: the real AnswerParser fed by parse_buffered from a connection's buffer, reads of at
// most READ_CHUNK_BYTES into the room the buffer has left (read_more), interim 1xx answers
// skipped until the final head (send.cpp), then the body taken in or drained until the answer
// is complete, and the connection kept only when nothing but that answer came (the pool's
// settle and drain). The steps between the real pieces mirror send.cpp and connection_pool.cpp.
//
// Properties: every pass over the buffer consumes bytes, waits for more or ends the reading
// (never a loop without progress); ASan sees every byte read; the final head's verdict (its
// status and Location, or that there is none) is the same whichever way the bytes were split;
// and a connection is only ever kept with a complete answer and nothing behind it.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "http/connection.hpp"
#include "http/connection_io.hpp"
#include "http/connection_pool.hpp"
#include "segments.hpp"

namespace {

// What the request learns from the answer: its final head, or why there was none.
struct HeadVerdict {
    enum class Kind { head, invalid, cut_short } kind = Kind::cut_short;
    int status = 0;
    std::string location;
    boost::system::error_code error;  // for an invalid answer
};

// What becomes of the connection once the verdict is taken.
enum class Fate {
    reading_head,  // the head never completed
    closed,
    draining,  // the body still coming when the bytes ran out
    idle,      // back in the pool: a complete answer and nothing behind it
};

struct Reading {
    HeadVerdict verdict;
    Fate fate = Fate::reading_head;
};

// The bytes of one read, as read_more takes them: at most READ_CHUNK_BYTES, and never more
// than the buffer has room for. False when there is no room: the reading ends.
bool read_into(tps::Connection& connection, std::string_view& pending) {
    const std::size_t room =
        std::min(tps::READ_CHUNK_BYTES, connection.buffer.max_size() - connection.buffer.size());
    if (room == 0) {
        return false;
    }
    const std::size_t taken = std::min(room, pending.size());
    std::memcpy(connection.buffer.prepare(taken).data(), pending.data(), taken);
    connection.buffer.commit(taken);
    pending.remove_prefix(taken);
    return true;
}

// The pool's settle() once a final head is judged (take_what_has_arrived happens in the
// following reads, as drain does).
Fate settle(const tps::Connection& connection) {
    const tps::AnswerParser& parser = *connection.parser;
    if (parser.is_done()) {
        return parser.keep_alive() && connection.buffer.size() == 0 ? Fate::idle : Fate::closed;
    }
    if (!parser.keep_alive() || parser.need_eof() || parser.body_bytes() > tps::DRAIN_LIMIT_BYTES) {
        return Fate::closed;
    }
    return Fate::draining;
}

// send.cpp's loop over the buffered bytes after a read, while the head is awaited. Returns
// true when it has taken the verdict, false when it waits for more bytes.
bool look_for_head(tps::Connection& connection, Reading& reading) {
    // Every pass either ends here or starts on a new answer whose head consumed bytes, so
    // there are never more passes than bytes in the buffer.
    const std::size_t most_passes = connection.buffer.size() + 1;
    for (std::size_t pass = 0;; ++pass) {
        FUZZ_CHECK(pass < most_passes);
        const std::size_t before = connection.buffer.size();
        if (const auto invalid = tps::parse_buffered(connection)) {
            reading.verdict = {HeadVerdict::Kind::invalid, 0, {}, invalid};
            reading.fate = Fate::closed;
            return true;
        }
        const tps::AnswerParser& parser = *connection.parser;
        if (!parser.is_header_done()) {
            return false;
        }
        FUZZ_CHECK(connection.buffer.size() < before);  // a head is never made of nothing
        const int status = parser.status();
        FUZZ_CHECK(status >= 0 && status <= 999);  // three digits; "020" is accepted as 20
        if (status >= 100 && status < 200 && status != 101) {
            connection.parser.emplace();  // an interim answer; the final one follows
            if (connection.buffer.size() == 0) {
                return false;
            }
            continue;
        }
        reading.verdict = {HeadVerdict::Kind::head, status, parser.location(), {}};
        reading.fate = status == 101 ? Fate::closed : settle(connection);
        return true;
    }
}

// The pool's drain() after a read.
Fate drain(tps::Connection& connection) {
    if (tps::parse_buffered(connection) ||
        connection.parser->body_bytes() > tps::DRAIN_LIMIT_BYTES) {
        return Fate::closed;
    }
    return connection.parser->is_done() ? settle(connection) : Fate::draining;
}

Reading read_answer(const std::vector<std::string_view>& segments) {
    static boost::asio::io_context context;
    tps::Connection connection(context, tps::Origin{});
    connection.parser.emplace();
    Reading reading;
    for (std::string_view pending : segments) {
        while (!pending.empty()) {
            if (reading.fate == Fate::closed) {
                return reading;
            }
            if (reading.fate == Fate::idle) {
                // Unasked bytes on an idle connection: the pool's watch closes it.
                reading.fate = Fate::closed;
                return reading;
            }
            if (!read_into(connection, pending)) {
                // read_more's answer to a full buffer, which ends the reading: while the head
                // is awaited, the head is too long.
                if (reading.fate == Fate::reading_head) {
                    reading.verdict = {
                        HeadVerdict::Kind::invalid, 0, {}, boost::beast::http::error::header_limit};
                }
                reading.fate = Fate::closed;
                return reading;
            }
            if (reading.fate == Fate::reading_head) {
                look_for_head(connection, reading);
            } else {
                reading.fate = drain(connection);
            }
        }
    }
    if (reading.fate == Fate::idle) {
        const tps::AnswerParser& parser = *connection.parser;
        FUZZ_CHECK(parser.is_done() && parser.keep_alive() && connection.buffer.size() == 0);
    }
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const tps::fuzz::Delivery delivery = tps::fuzz::delivery_of(data);
    const Reading split = read_answer(delivery.segments);
    const Reading whole = read_answer({delivery.bytes});
    // Where the reads split an answer that fails may change why it fails: Beast checks the
    // lines of a head as they come in its first read, but in later reads only once the whole
    // head is there, so an answer cut short after a bad line is "invalid" read at once and
    // "cut short" read in pieces. Either way the request fails; whether there is a head, and
    // which, never changes.
    const bool split_head = split.verdict.kind == HeadVerdict::Kind::head;
    const bool whole_head = whole.verdict.kind == HeadVerdict::Kind::head;
    if (split_head != whole_head || split.verdict.status != whole.verdict.status ||
        split.verdict.location != whole.verdict.location) {
        for (const auto* reading : {&split, &whole}) {
            std::fprintf(stderr, "%s: kind %d, status %d, location \"%s\", error \"%s\"\n",
                         reading == &split ? "split" : "whole",
                         static_cast<int>(reading->verdict.kind), reading->verdict.status,
                         reading->verdict.location.c_str(),
                         reading->verdict.error.message().c_str());
        }
    }
    FUZZ_CHECK(split_head == whole_head);
    FUZZ_CHECK(split.verdict.status == whole.verdict.status);
    FUZZ_CHECK(split.verdict.location == whole.verdict.location);
    return 0;
}
