// Reading an answer's head from bytes as they arrive: the verdict is the same however the
// bytes are split, it never depends on what follows the head, and interim answers cannot
// run on for ever.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <string>

#include "http/answer_reader.hpp"

namespace tps {
namespace {

struct Verdict {
    HeadRead read = HeadRead::need_more;
    int status = 0;
    bool body_valid = true;  // what follows the head, read after the verdict

    bool operator==(const Verdict&) const = default;
};

void append(boost::beast::flat_buffer& buffer, const std::string& bytes) {
    const auto room = buffer.prepare(bytes.size());
    boost::asio::buffer_copy(room, boost::asio::buffer(bytes));
    buffer.commit(bytes.size());
}

// Feeds `bytes` in two arrivals, split at `split`, as a connection would.
Verdict read_split(const std::string& bytes, std::size_t split) {
    AnswerReading reading;
    begin_answer(reading);
    boost::beast::flat_buffer buffer;
    Verdict verdict;
    boost::system::error_code error;
    for (const std::string& arrival : {bytes.substr(0, split), bytes.substr(split)}) {
        append(buffer, arrival);
        if (verdict.read != HeadRead::final_head) {
            verdict.read = read_head(reading, buffer, error);
            if (verdict.read == HeadRead::invalid) {
                return verdict;
            }
        }
        if (verdict.read == HeadRead::final_head && verdict.body_valid) {
            verdict.status = reading.parser->status();
            verdict.body_valid = !read_body(reading, buffer);
        }
    }
    return verdict;
}

TEST(AnswerReaderTest, TheVerdictDoesNotDependOnHowTheBytesArrive) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string bytes;
        Verdict expected;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", {HeadRead::final_head, 200, true}},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
         "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
         {HeadRead::final_head, 201, true}},
        {chunked + "5\r\nhello\r\n0\r\n\r\n", {HeadRead::final_head, 200, true}},
        {chunked + "zz\r\nhello\r\n0\r\n\r\n", {HeadRead::final_head, 200, false}},
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: x\r\n\r\n",
         {HeadRead::invalid, 0, true}},
        {"HTTP/1.1 204\r\n\r\n", {HeadRead::final_head, 204, true}},
        {"HTTP/2 200\r\n\r\n", {HeadRead::invalid, 0, true}},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", {HeadRead::need_more, 0, true}},
    };
    for (const auto& c : cases) {
        for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
            SCOPED_TRACE(c.bytes + " split at " + std::to_string(split));
            EXPECT_EQ(read_split(c.bytes, split), c.expected);
        }
    }
}

TEST(AnswerReaderTest, InterimAnswersShareTheHeadLimit) {
    std::string flood;
    while (flood.size() <= MAX_HEAD_BYTES) {
        flood += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    AnswerReading reading;
    begin_answer(reading);
    boost::beast::flat_buffer buffer;
    append(buffer, flood);
    boost::system::error_code error;
    EXPECT_EQ(read_head(reading, buffer, error), HeadRead::invalid);
    EXPECT_TRUE(error);
}

TEST(AnswerReaderTest, OnlyAStatusLineWithoutItsReasonIsGivenTheMissingSpace) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"HTTP/1.1 200\r\n\r\n", "HTTP/1.1 200 \r\n\r\n"},
        {"HTTP/1.0 404\r\nA: b\r\n\r\n", "HTTP/1.0 404 \r\nA: b\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
        {"HTTP/1.1 2000\r\n\r\n", "HTTP/1.1 2000\r\n\r\n"},
        {"HTTP/1.1 20x\r\n\r\n", "HTTP/1.1 20x\r\n\r\n"},
        {"HTTP/1.1 200", "HTTP/1.1 200"},
        {"HTTP/2.0 200\r\n\r\n", "HTTP/2.0 200\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        boost::beast::flat_buffer buffer;
        append(buffer, c.before);
        supply_missing_reason(buffer);
        EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), c.after);
    }
}

}  // namespace
}  // namespace tps
