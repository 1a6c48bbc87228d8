#include "http/exchange.hpp"

#include "common/output.hpp"

#include <exception>
#include <string>
#include <utility>

namespace tps::detail {

// --- endings ---

Error transport_error(const std::string& url, std::string cause) {
    return Error{"error sending request for url (" + url + ")", {std::move(cause)}};
}

void finish(Exchange& exchange, Result<HttpHead> outcome) {
    if (exchange.finished) {
        return;
    }
    exchange.finished = true;
    exchange.deadline_link.unlink();
    exchange.connection.reset();
    auto done = std::move(exchange.done);
    try {
        done(std::move(outcome));
    } catch (const std::exception& failure) {
        fatal_stop("a request's completion failed: ", failure.what());
    } catch (...) {
        fatal_stop("a request's completion failed");
    }
}

void fail(Exchange& exchange, std::string cause) {
    if (exchange.finished) {
        return;
    }
    if (exchange.connection) {
        exchange.client->pool.close(*exchange.connection);
    }
    finish(exchange, transport_error(exchange.url, std::move(cause)));
}

}  // namespace tps::detail
