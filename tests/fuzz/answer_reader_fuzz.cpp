// Answers as any server may send them, read in the reads the fuzzer chooses, by the client's
// pure answer reader (answer_reader.hpp): reads of at most READ_CHUNK_BYTES into the room the
// connection's buffer has left (read_more); read_head until the final head, interim 1xx
// answers skipped; then read_body until the answer is complete, the connection kept only when
// nothing but that answer came (the pool's settle and drain, by answer_end). The few steps
// between the calls mirror send.cpp and connection_pool.cpp.
//
// Properties: the reading always ends (a hang is a finding: libFuzzer's -timeout); ASan sees
// every byte the reader touches; a final head is complete, within the head limit, and never
// made of nothing; whether there is a final head, its status and its Location are the same
// however the bytes were split; and a connection is kept (idle) only with a complete answer
// and nothing behind it, however the bytes were split.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "http/answer_reader.hpp"
#include "http/connection.hpp"
#include "segments.hpp"

namespace {

// What the request learns from the answer: its final head, or that there is none.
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

struct Connection {
    boost::beast::flat_buffer buffer{tps::MAX_HEAD_BYTES + tps::READ_CHUNK_BYTES};
    tps::AnswerReading answer;
};

// One read, as read_more makes it: at most READ_CHUNK_BYTES, never more than the buffer has
// room for. False when there is no room, which ends the reading.
bool read_into(Connection& connection, std::string_view& pending) {
    boost::beast::flat_buffer& buffer = connection.buffer;
    const std::size_t room = std::min(tps::READ_CHUNK_BYTES, buffer.max_size() - buffer.size());
    if (room == 0) {
        return false;
    }
    const std::size_t taken = std::min(room, pending.size());
    std::memcpy(buffer.prepare(taken).data(), pending.data(), taken);
    buffer.commit(taken);
    pending.remove_prefix(taken);
    return true;
}

Fate fate_of(tps::AnswerEnd end) {
    switch (end) {
        case tps::AnswerEnd::keep:
            return Fate::idle;
        case tps::AnswerEnd::drain:
            return Fate::draining;
        case tps::AnswerEnd::close:
            break;
    }
    return Fate::closed;
}

// settle(), once the verdict is taken (what take_what_has_arrived reads comes in the following
// reads, as the drain's does).
Fate settle(Connection& connection) {
    const bool body_failed =
        static_cast<bool>(tps::read_body(connection.answer, connection.buffer));
    return fate_of(tps::answer_end(connection.answer, body_failed, connection.buffer.size()));
}

// drain(), after a read.
Fate drain(Connection& connection) {
    const std::size_t before = connection.buffer.size();
    const bool body_failed =
        static_cast<bool>(tps::read_body(connection.answer, connection.buffer));
    const Fate fate =
        fate_of(tps::answer_end(connection.answer, body_failed, connection.buffer.size()));
    // Bytes taken, or none taken because the parser waits for more (then the next read adds
    // some, or finds no room and ends the drain).
    FUZZ_CHECK(fate != Fate::draining || connection.buffer.size() <= before);
    return fate;
}

// send.cpp's on_answer_bytes, after a read: the verdict on the final head.
void look_for_head(Connection& connection, Reading& reading) {
    boost::system::error_code error;
    switch (tps::read_head(connection.answer, connection.buffer, error)) {
        case tps::HeadRead::need_more:
            FUZZ_CHECK(!error);
            return;
        case tps::HeadRead::invalid:
            FUZZ_CHECK(error);
            reading.verdict = {HeadVerdict::Kind::invalid, 0, {}, error};
            reading.fate = Fate::closed;
            return;
        case tps::HeadRead::final_head:
            break;
    }
    const tps::AnswerParser& parser = *connection.answer.parser;
    FUZZ_CHECK(parser.is_header_done());
    FUZZ_CHECK(connection.answer.head_bytes > 0);
    FUZZ_CHECK(connection.answer.head_bytes <= tps::MAX_HEAD_BYTES);
    const int status = parser.status();
    FUZZ_CHECK(status >= 0 && status <= 999);  // three digits: "020" reads as 20
    FUZZ_CHECK(status == 101 || status >= 200 || status < 100);
    reading.verdict = {HeadVerdict::Kind::head, status, parser.location(), {}};
    // 101 closes the connection; a redirect that is followed settles it as any answer does.
    reading.fate = status == 101 ? Fate::closed : settle(connection);
}

Reading read_answer(const std::vector<std::string_view>& segments) {
    Connection connection;
    tps::begin_answer(connection.answer);
    Reading reading;
    for (std::string_view pending : segments) {
        while (!pending.empty()) {
            if (reading.fate == Fate::closed) {
                return reading;
            }
            if (reading.fate == Fate::idle) {
                // Unasked bytes on an idle connection: its armed read closes it.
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
        const tps::AnswerParser& parser = *connection.answer.parser;
        FUZZ_CHECK(parser.is_done() && parser.persistent() && connection.buffer.size() == 0 &&
                   connection.answer.body_taken <= tps::DRAIN_LIMIT_BYTES);
    }
    return reading;
}

void show(const char* name, const Reading& reading) {
    std::fprintf(stderr, "%s: kind %d, status %d, location \"%s\", error \"%s\", fate %d\n", name,
                 static_cast<int>(reading.verdict.kind), reading.verdict.status,
                 reading.verdict.location.c_str(), reading.verdict.error.message().c_str(),
                 static_cast<int>(reading.fate));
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
    // which, never changes. Nor whether the connection is kept, below the drain's limit (past
    // it, where the reads end decides whether the limit is seen before the answer's end).
    const bool split_head = split.verdict.kind == HeadVerdict::Kind::head;
    const bool whole_head = whole.verdict.kind == HeadVerdict::Kind::head;
    const bool same_head = split_head == whole_head &&
                           split.verdict.status == whole.verdict.status &&
                           split.verdict.location == whole.verdict.location;
    const bool same_keeping = delivery.bytes.size() > tps::DRAIN_LIMIT_BYTES ||
                              (split.fate == Fate::idle) == (whole.fate == Fate::idle);
    if (!same_head || !same_keeping) {
        show("split", split);
        show("whole", whole);
    }
    FUZZ_CHECK(same_head);
    FUZZ_CHECK(same_keeping);
    return 0;
}
