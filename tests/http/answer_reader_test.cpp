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

// Bytes that arrived all at once, their head read: what a test then asks of the parser and
// of the bytes left behind it.
struct ArrivedAnswer {
    AnswerReading reading;
    boost::beast::flat_buffer buffer;
    boost::system::error_code error;
    HeadRead read = HeadRead::need_more;
};

void read_arrived(ArrivedAnswer& answer, const std::string& bytes) {
    begin_answer(answer.reading);
    append(answer.buffer, bytes);
    answer.read = read_head(answer.reading, answer.buffer, answer.error);
}

// What the parser makes of whole answers read in one arrival: the status, the Location of a
// redirect, the body bytes counted, whether the connection may be kept (every persistence
// rule of HTTP/1.0 and 1.1) and whether the answer is complete without the connection's end.
TEST(AnswerParserTest, WholeAnswers) {
    struct Case {
        std::string bytes;
        HeadRead read;
        int status = 0;
        std::string location;
        std::uint64_t body_bytes = 0;
        bool persistent = false;
        bool done = false;
        bool body_error = false;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const Case cases[] = {
        {ok + "Content-Length: 5\r\n\r\nhello", HeadRead::final_head, 200, "", 5, true, true,
         false},
        {ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\nT: v\r\n\r\n",
         HeadRead::final_head, 200, "", 8, true, true, false},
        {ok + "Connection: close\r\nContent-Length: 0\r\n\r\n", HeadRead::final_head, 200, "", 0,
         false, true, false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", HeadRead::final_head, 200, "", 2, false,
         true, false},
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi",
         HeadRead::final_head, 200, "", 2, true, true, false},
        // "close" wins beside "keep-alive", in one field or two, in either version.
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\nContent-Length: 0\r\n\r\n",
         HeadRead::final_head, 200, "", 0, false, true, false},
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nConnection: Close\r\n"
         "Content-Length: 0\r\n\r\n",
         HeadRead::final_head, 200, "", 0, false, true, false},
        {ok + "Connection: keep-alive, close\r\nContent-Length: 0\r\n\r\n", HeadRead::final_head,
         200, "", 0, false, true, false},
        {ok + "Connection: upgrade,  CLOSE \r\nContent-Length: 0\r\n\r\n", HeadRead::final_head,
         200, "", 0, false, true, false},
        // Tokens are whole words.
        {ok + "Connection: closed, x-close\r\nContent-Length: 0\r\n\r\n", HeadRead::final_head, 200,
         "", 0, true, true, false},
        // An HTTP/1.0 answer framed by Transfer-Encoding ends its connection.
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\nhi\r\n0\r\n\r\n",
         HeadRead::final_head, 200, "", 2, false, true, false},
        // Without a length the body runs to the connection's end: never complete before it.
        {ok + "\r\nabc", HeadRead::final_head, 200, "", 3, false, false, false},
        {"HTTP/1.1 204 No Content\r\n\r\n", HeadRead::final_head, 204, "", 0, true, true, false},
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", HeadRead::final_head, 304, "",
         0, true, true, false},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
         HeadRead::final_head, 201, "", 0, true, true, false},
        {"HTTP/1.1 302 Found\r\nLocation: /a\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n",
         HeadRead::final_head, 302, "/a", 0, true, true, false},
        // Only a redirect's Location is kept.
        {"HTTP/1.1 300 Multiple\r\nLocation: /a\r\nContent-Length: 0\r\n\r\n", HeadRead::final_head,
         300, "", 0, true, true, false},
        {"HTTP/1.1 500 Oops\r\nContent-Length: 1\r\n\r\nx", HeadRead::final_head, 500, "", 1, true,
         true, false},
        // A head the client cannot read is refused before any verdict.
        {"HTTP/2.0 200 OK\r\n\r\n", HeadRead::invalid, 0, "", 0, false, false, false},
        {"HTTP/1.1 2000 OK\r\n\r\n", HeadRead::invalid, 0, "", 0, false, false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", HeadRead::invalid, 0,
         "", 0, false, false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", HeadRead::invalid, 0, "", 0, false, false,
         false},
        {"HTTP/1.1 200 OK\r\nBad Field: v\r\n\r\n", HeadRead::invalid, 0, "", 0, false, false,
         false},
        {"junk\r\n\r\n", HeadRead::invalid, 0, "", 0, false, false, false},
        // A bad body after a good head: the verdict stands, the body is an error.
        {ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", HeadRead::final_head, 200, "", 0, true,
         false, true},
        // Incomplete.
        {ok + "Content-Length: 5\r\n", HeadRead::need_more, 0, "", 0, false, false, false},
        {ok + "Content-Length: 5\r\n\r\nhel", HeadRead::final_head, 200, "", 3, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        ArrivedAnswer answer;
        read_arrived(answer, c.bytes);
        ASSERT_EQ(answer.read, c.read);
        EXPECT_EQ(answer.read == HeadRead::invalid, static_cast<bool>(answer.error));
        if (answer.read != HeadRead::final_head) {
            continue;
        }
        const AnswerParser& parser = *answer.reading.parser;
        EXPECT_EQ(parser.status(), c.status);
        EXPECT_EQ(parser.location(), c.location);
        const bool body_error = static_cast<bool>(read_body(answer.reading, answer.buffer));
        EXPECT_EQ(body_error, c.body_error);
        EXPECT_EQ(parser.body_bytes(), c.body_bytes);
        EXPECT_EQ(parser.persistent(), c.persistent);
        EXPECT_EQ(parser.is_done(), c.done);
    }
}

TEST(AnswerParserTest, OnlyFiveStatusesAreRedirects) {
    for (int status = 100; status < 600; ++status) {
        const bool expected =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        EXPECT_EQ(is_redirect_status(status), expected) << status;
    }
}

// What becomes of the connection once the verdict is taken and the bytes at hand are read.
TEST(AnswerEndTest, KeptOnlyWithACompleteAnswerAndNothingBehindIt) {
    struct Case {
        std::string name;
        std::string bytes;
        bool no_room;  // the reads found no room for more
        AnswerEnd expected;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string big_body(DRAIN_LIMIT_BYTES + 1, 'x');
    // One byte of payload a chunk, each behind an extension of 40 KB: the payload stays tiny.
    const std::string extension(std::size_t{40} * 1024, 'e');
    const std::string tiny_chunk = "1;x=" + extension + "\r\na\r\n";
    const Case cases[] = {
        {"complete", ok + "Content-Length: 2\r\n\r\nhi", false, AnswerEnd::keep},
        {"complete, bodiless", "HTTP/1.1 204 No Content\r\n\r\n", false, AnswerEnd::keep},
        {"complete, chunked", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", false,
         AnswerEnd::keep},
        {"bytes behind the answer", ok + "Content-Length: 2\r\n\r\nhiHTTP/1.1 200 OK\r\n", false,
         AnswerEnd::close},
        {"the body still coming", ok + "Content-Length: 5\r\n\r\nhi", false, AnswerEnd::drain},
        {"a chunk still coming", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhi", false,
         AnswerEnd::drain},
        {"no room to read the rest", ok + "Content-Length: 5\r\n\r\nhi", true, AnswerEnd::close},
        {"the peer asks to close", ok + "Connection: close\r\nContent-Length: 0\r\n\r\n", false,
         AnswerEnd::close},
        {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false,
         AnswerEnd::close},
        {"ended by the peer's close", ok + "\r\nhi", false, AnswerEnd::close},
        {"a bad chunk", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, AnswerEnd::close},
        {"past the drain's limit",
         ok + "Content-Length: " + std::to_string(big_body.size() + 1) + "\r\n\r\n" + big_body,
         false, AnswerEnd::close},
        {"past the drain's limit in chunk extensions",
         ok + "Transfer-Encoding: chunked\r\n\r\n" + tiny_chunk + tiny_chunk, false,
         AnswerEnd::close},
        {"HTTP/1.0 with keep-alive and close",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\nContent-Length: 0\r\n\r\n", false,
         AnswerEnd::close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrivedAnswer answer;
        read_arrived(answer, c.bytes);
        ASSERT_EQ(answer.read, HeadRead::final_head);
        const bool body_failed =
            static_cast<bool>(read_body(answer.reading, answer.buffer)) || c.no_room;
        EXPECT_EQ(answer_end(answer.reading, body_failed, answer.buffer.size()), c.expected);
    }
}

}  // namespace
}  // namespace tps
