#include "http/exchange.hpp"

#include "common/output.hpp"

#include <exception>
#include <string>
#include <utility>

// How a request ends: its one completion, called once, with its answer's head or a transport
// error of a kind.
namespace tps::detail {

// --- endings ---

Error transport_error(std::string_view url, FailureKind kind, std::string cause) {
    std::string message = "error sending request for url (";
    message.append(url).append(")");
    return Error{std::move(message), {std::move(cause)}, {kind, 0}};
}

FailureKind lost_answer_kind(const Connection& connection) {
    if (connection.answer.parser &&
        (connection.answer.parser->got_some() || connection.answer.head_bytes > 0)) {
        return FailureKind::malformed;
    }
    return connection.requests_sent > 1 ? FailureKind::closed_reused : FailureKind::closed_new;
}

void finish(Exchange& exchange, Result<HttpHead> outcome) {
    if (exchange.finished) {
        return;
    }
    exchange.finished = true;
    exchange.deadline_link.unlink();
    exchange.connection.reset();
    // Called where it is, not moved out first: whoever finishes a request holds it until this
    // returns, and `finished` already turns away anything the completion sets off for it.
    try {
        exchange.done(std::move(outcome));
        exchange.done = {};
    } catch (const std::exception& failure) {
        fatal_stop("a request's completion failed: ", failure.what());
    } catch (...) {
        fatal_stop("a request's completion failed");
    }
}

void fail(Exchange& exchange, FailureKind kind, std::string cause) {
    if (exchange.finished) {
        return;
    }
    if (exchange.connection) {
        exchange.client->pool.close(*exchange.connection);
    }
    finish(exchange, transport_error(exchange.url, kind, std::move(cause)));
}

}  // namespace tps::detail
