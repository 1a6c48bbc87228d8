#include <boost/asio/error.hpp>
#include <memory>
#include <string>

#include "common/duration.hpp"
#include "http/answer_reader.hpp"
#include "http/connection_io.hpp"
#include "http/exchange.hpp"

// A hop's request on its connection: written, then read until the final answer's head, which
// is judged there: an interim answer is skipped, a redirect sends the request on, anything
// else ends it. The verdict is taken on the head alone, whatever came behind it in the same
// read: the body is the pool's to swallow or to give up on.
namespace tps::detail {
namespace {

namespace asio = boost::asio;

void await_head(const std::shared_ptr<Exchange>& exchange,
                const std::shared_ptr<Connection>& connection);

// The connection ended, or its read failed, before the final head was complete.
void answer_lost(Exchange& exchange, const Connection& connection,
                 const boost::system::error_code& error) {
    const FailureKind kind = lost_answer_kind(connection);
    if (error != asio::error::eof) {
        return fail(exchange, kind, "reading the answer failed: " + error.message());
    }
    switch (kind) {
        case FailureKind::malformed:
            return fail(exchange, kind,
                        "the connection closed before the answer's head was complete");
        case FailureKind::closed_reused:
            // The node closed it while the request was on its way: the connection was looked
            // at just before the write, and nothing had come.
            return fail(exchange, kind,
                        "the reused connection closed before any answer; the request was not "
                        "sent again");
        default:
            return fail(exchange, kind, "the connection closed before any answer");
    }
}

void on_answer_bytes(const std::shared_ptr<Exchange>& exchange,
                     const std::shared_ptr<Connection>& connection,
                     boost::system::error_code error) {
    if (error) {
        return answer_lost(*exchange, *connection, error);
    }
    switch (read_head(connection->answer, connection->buffer, error)) {
        case HeadRead::need_more:
            return await_head(exchange, connection);
        case HeadRead::invalid:
            return fail(*exchange, FailureKind::malformed, "invalid answer: " + error.message());
        case HeadRead::final_head:
            break;
    }
    // The clock stops here: the blank line ending the final head has just been parsed.
    const auto arrived = MonotonicClock::now();
    HttpClient& client = *exchange->client;
    const AnswerParser& parser = *connection->answer.parser;
    const int status = parser.status();
    if (status == 101) {
        // Final: the node switched protocols, so nothing more of HTTP will come.
        client.pool.close(*connection);
        return finish(*exchange, HttpHead{status, arrived});
    }
    if (is_redirect_status(status) && !parser.location().empty()) {
        return follow(exchange, connection, status);
    }
    // Settled first, so that a request started by the completion can reuse it at once.
    client.pool.settle(connection);
    finish(*exchange, HttpHead{status, arrived});
}

// The answer's readiness on a plain connection, reported by the set (or its wait ended by a
// close): the wait holds the request alone, which holds the connection as long as it still
// waits on it.
void on_answer_readable(const std::shared_ptr<Exchange>& exchange, const Connection* waited_on,
                        boost::system::error_code error) {
    step(exchange, [&] {
        if (stale(*exchange, waited_on)) {
            return;
        }
        // Held here: ending the request lets go of the connection.
        const auto connection = exchange->connection;
        if (!error && !read_now(*connection, error)) {
            return await_head(exchange, connection);  // nothing there after all
        }
        on_answer_bytes(exchange, connection, error);
    });
}

void await_head(const std::shared_ptr<Exchange>& exchange,
                const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.readiness != nullptr && !c.may_be_readable && read_room(c) != 0) {
        // The usual wait, made as small as it can be: it copies only the request.
        c.on_readable = [exchange, waited_on = &c](boost::system::error_code error) {
            on_answer_readable(exchange, waited_on, error);
        };
        return;
    }
    read_more(connection, on_wait(exchange, connection, &on_answer_bytes));
}

void on_request_written(const std::shared_ptr<Exchange>& exchange,
                        const std::shared_ptr<Connection>& connection,
                        boost::system::error_code error) {
    if (error && connection->connect_unconfirmed) {
        return fail(*exchange, FailureKind::not_connected,
                    connect_failure(error, exchange->hop->origin));
    }
    if (error) {
        return fail(*exchange, lost_answer_kind(*connection),
                    "could not send the request: " + error.message());
    }
    connection->connect_unconfirmed = false;
    // A plain connection's read waits in the readiness set and costs nothing until the answer
    // comes. A reused TLS connection queues its read behind its idle watch, at no cost either;
    // a new one's first read is tried at once and meets EAGAIN (Asio's reactor either tries a
    // read first or re-arms the descriptor with an epoll_ctl, which measured dearer).
    await_head(exchange, connection);
}

}  // namespace

void send(const std::shared_ptr<Exchange>& exchange) {
    const auto connection = exchange->connection;
    if (connection->state != ConnectionState::busy) {
        enter(*connection, ConnectionState::busy);  // a new connection, now ready
        exchange->client->pool.connected(*connection);
    }
    ++connection->requests_sent;
    begin_answer(connection->answer);
    // Head and body in one write: the plan's fixed head around this request's Content-Length,
    // then the body, gathered into one piece. A plain socket takes it all at once (the usual case);
    // what is left, and a TLS connection's, is written as the socket takes it.
    const RequestBuffers buffers = exchange->hop->head.buffers(exchange->body, exchange->length);
    std::size_t written = 0;
    if (!connection->tls) {
        boost::system::error_code error;
        written = write_now(*connection, buffers, exchange->client->gathered, error);
        if (error != asio::error::would_block &&
            (error || written == boost::asio::buffer_size(buffers))) {
            return on_request_written(exchange, connection, error);
        }
    }
    exchange->unsent.emplace(buffers);
    exchange->unsent->consume(written);
    write_all(connection, *exchange->unsent, on_wait(exchange, connection, &on_request_written));
}

}  // namespace tps::detail
