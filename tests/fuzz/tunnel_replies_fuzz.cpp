// What a proxy answers while a tunnel is opened through it. A SOCKS5 proxy's bytes are judged
// by the pure functions tunnel.cpp uses: the head of a reply never announces more than the
// longest reply holds, a failed head announces nothing, and a whole reply is accepted exactly
// when its head is and its length is the one the head announces. An http proxy's answer to
// CONNECT is read as tunnel.cpp reads it, through AnswerParser and parse_buffered, in the reads
// the fuzzer chooses: the reading ends (a hang is a finding too), a complete head leaves no body
// to wait for, and the answer's status does not depend on where the reads split it.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "http/connection.hpp"
#include "http/connection_io.hpp"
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
    bool bytes_after = false;  // bytes behind the head in the read that completed it
    bool failed = false;       // not an answer, or a head too long
};

ConnectOutcome read_connect_answer(const std::vector<std::string_view>& segments) {
    static boost::asio::io_context context;
    tps::Connection connection(context, tps::Origin{});
    connection.parser.emplace();
    connection.parser->skip(true);  // as tunnel.cpp: a tunnel's answer has no body
    for (std::string_view segment : segments) {
        while (!segment.empty()) {
            // A read takes what fits, as read_more does.
            const std::size_t room = std::min(
                tps::READ_CHUNK_BYTES, connection.buffer.max_size() - connection.buffer.size());
            if (room == 0) {
                return {0, false, true};
            }
            const std::size_t taken = std::min(room, segment.size());
            std::memcpy(connection.buffer.prepare(taken).data(), segment.data(), taken);
            connection.buffer.commit(taken);
            segment.remove_prefix(taken);
            if (tps::parse_buffered(connection)) {
                return {0, false, true};
            }
            const tps::AnswerParser& parser = *connection.parser;
            if (parser.is_header_done()) {
                FUZZ_CHECK(parser.is_done());  // nothing of a body is waited for
                FUZZ_CHECK(parser.status() >= 0 && parser.status() <= 999);
                return {parser.status(), connection.buffer.size() != 0 || !segment.empty(), false};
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
