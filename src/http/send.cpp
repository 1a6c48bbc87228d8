#include <boost/asio/error.hpp>
#include <memory>
#include <string>

#include "common/duration.hpp"
#include "http/answer_parser.hpp"
#include "http/connection_io.hpp"
#include "http/exchange.hpp"

// A hop's request on its connection: written, then read until the final answer's head, which
// is judged there: an interim answer is skipped, a redirect sends the request on, anything
// else ends it.
namespace tps::detail {
namespace {

namespace asio = boost::asio;

void await_head(const std::shared_ptr<Exchange>& exchange,
                const std::shared_ptr<Connection>& connection);

void on_answer_bytes(const std::shared_ptr<Exchange>& exchange,
                     const std::shared_ptr<Connection>& connection,
                     boost::system::error_code error) {
    HttpClient& client = *exchange->client;
    if (error == asio::error::eof) {
        if (connection->parser->got_some()) {
            fail(*exchange, "the connection closed before the answer's head was complete");
        } else if (connection->requests_sent > 1) {
            fail(*exchange,
                 "the reused connection closed before any answer; the request was not sent "
                 "again");
        } else {
            fail(*exchange, "the connection closed before any answer");
        }
        return;
    }
    if (error) {
        fail(*exchange, "reading the answer failed: " + error.message());
        return;
    }
    for (;;) {
        if (const auto invalid = parse_buffered(*connection)) {
            fail(*exchange, "invalid answer: " + invalid.message());
            return;
        }
        if (!connection->parser->is_header_done()) {
            await_head(exchange, connection);
            return;
        }
        // The clock stops here: the blank line ending a head has just been parsed.
        const auto arrived = MonotonicClock::now();
        const int status = connection->parser->status();
        if (status >= 100 && status < 200 && status != 101) {
            connection->parser.emplace();  // an interim answer; the final one follows
            if (connection->buffer.size() == 0) {
                await_head(exchange, connection);
                return;
            }
            continue;
        }
        if (status == 101) {
            // Final: the node switched protocols, so nothing more of HTTP will come.
            client.pool.close(*connection);
            finish(*exchange, HttpHead{status, arrived});
            return;
        }
        if (is_redirect_status(status) && !connection->parser->location().empty()) {
            follow(exchange, connection, status);
            return;
        }
        // Settled first, so that a request started by the completion can reuse it at once.
        client.pool.settle(connection);
        finish(*exchange, HttpHead{status, arrived});
        return;
    }
}

void await_head(const std::shared_ptr<Exchange>& exchange,
                const std::shared_ptr<Connection>& connection) {
    read_more(connection, [exchange, connection](boost::system::error_code error) {
        step(exchange, [&] {
            if (stale(*exchange, connection)) {
                return;
            }
            on_answer_bytes(exchange, connection, error);
        });
    });
}

}  // namespace

void send(const std::shared_ptr<Exchange>& exchange) {
    exchange->stage = Stage::writing;
    const auto connection = exchange->connection;
    ++connection->requests_sent;
    connection->parser.emplace();
    exchange->serializer.emplace(exchange->request);
    write_all(connection, *exchange->serializer,
              [exchange, connection](boost::system::error_code error) {
                  step(exchange, [&] {
                      if (stale(*exchange, connection)) {
                          return;
                      }
                      if (error) {
                          fail(*exchange, "could not send the request: " + error.message());
                          return;
                      }
                      exchange->stage = Stage::awaiting_head;
                      await_head(exchange, connection);
                  });
              });
}

}  // namespace tps::detail
