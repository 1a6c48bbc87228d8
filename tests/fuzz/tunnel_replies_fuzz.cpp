// What a proxy answers while a tunnel is opened through it. A SOCKS5 proxy's bytes are judged
// by the pure functions tunnel.cpp uses: the head of a reply never announces more than the
// longest reply holds, a failed head announces nothing, and a whole reply is accepted exactly
// when its head is and its length is the one the head announces. An http proxy's answer to
// CONNECT is read as tunnel.cpp reads it, through read_head (AnswerParser underneath), in the
// reads the fuzzer chooses: the reading ends (a hang is a finding too), a head never outgrows
// its limit, and the answer's status does not depend on where the reads split it.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "http/answer_reader.hpp"
#include "http/connection.hpp"
#include "http/socks5_reply.hpp"
#include "segments.hpp"

namespace {

void judge_socks5_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= tps::SOCKS5_GREETING_ANSWER_BYTES) {
        const std::string failure =
            tps::socks5_greeting_failure(bytes.first<tps::SOCKS5_GREETING_ANSWER_BYTES>());
        FUZZ_CHECK(failure.empty() ==
                   (bytes[0] == tps::SOCKS5_VERSION && bytes[1] == tps::SOCKS5_NO_AUTHENTICATION));
    }
    const std::string whole = tps::socks5_reply_failure(bytes);
    if (bytes.size() < tps::SOCKS5_REPLY_HEAD_BYTES) {
        FUZZ_CHECK(!whole.empty());
        return;
    }
    const tps::Socks5ReplyHead head =
        tps::read_socks5_reply_head(bytes.first<tps::SOCKS5_REPLY_HEAD_BYTES>());
    FUZZ_CHECK(head.failure.empty() || head.rest == 0);
    FUZZ_CHECK(tps::SOCKS5_REPLY_HEAD_BYTES + head.rest <= tps::SOCKS5_REPLY_MAX_BYTES);
    const bool complete = tps::SOCKS5_REPLY_HEAD_BYTES + head.rest == bytes.size();
    FUZZ_CHECK(whole.empty() == (head.failure.empty() && complete));
    if (!head.failure.empty()) {
        FUZZ_CHECK(whole == head.failure);
    }
}

// How tunnel.cpp's reading of a CONNECT answer ends.
struct ConnectOutcome {
    int status = 0;            // the answer's status, once its head was complete; else 0
    bool bytes_after = false;  // bytes behind the head when it was complete
    bool failed = false;       // not an answer, or a head too long
};

// The reads as read_more makes them: at most READ_CHUNK_BYTES, into the room the buffer has.
ConnectOutcome read_connect_answer(const std::vector<std::string_view>& segments) {
    boost::beast::flat_buffer buffer{tps::MAX_HEAD_BYTES + tps::READ_CHUNK_BYTES};
    tps::AnswerReading answer;
    tps::begin_answer(answer);
    for (std::string_view segment : segments) {
        while (!segment.empty()) {
            const std::size_t room =
                std::min(tps::READ_CHUNK_BYTES, buffer.max_size() - buffer.size());
            if (room == 0) {
                return {0, false, true};  // read_more's header_limit
            }
            const std::size_t taken = std::min(room, segment.size());
            std::memcpy(buffer.prepare(taken).data(), segment.data(), taken);
            buffer.commit(taken);
            segment.remove_prefix(taken);
            boost::system::error_code error;
            const tps::HeadRead head = tps::read_head(answer, buffer, error);
            if (head == tps::HeadRead::invalid) {
                FUZZ_CHECK(error);
                return {0, false, true};
            }
            if (head == tps::HeadRead::final_head) {
                const tps::AnswerParser& parser = *answer.parser;
                FUZZ_CHECK(parser.is_header_done());
                FUZZ_CHECK(parser.status() >= 0 && parser.status() <= 999);
                FUZZ_CHECK(answer.head_bytes <= tps::MAX_HEAD_BYTES);
                return {parser.status(), buffer.size() != 0 || !segment.empty(), false};
            }
        }
    }
    return {};  // the proxy closed the connection before its answer was complete
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    judge_socks5_bytes(std::span(bytes, size));

    FuzzedDataProvider data(bytes, size);
    const tps::fuzz::Delivery delivery = tps::fuzz::delivery_of(data);
    const ConnectOutcome split = read_connect_answer(delivery.segments);
    const ConnectOutcome whole = read_connect_answer({delivery.bytes});
    FUZZ_CHECK(split.status == whole.status);
    return 0;
}
