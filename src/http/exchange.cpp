#include "http/exchange.hpp"

#include <string>
#include <utility>

namespace tps::detail {

// --- endings ---

Error transport_error(const std::string& url, std::string cause) {
    return Error{"error sending request for url (" + url + ")", {std::move(cause)}};
}

void finish(Exchange& exchange, Result<HttpHead> outcome) {
    if (exchange.stage == Stage::done) {
        return;
    }
    exchange.stage = Stage::done;
    exchange.deadline_link.unlink();
    exchange.connection.reset();
    auto done = std::move(exchange.done);
    done(std::move(outcome));
}

void fail(Exchange& exchange, std::string cause) {
    if (exchange.stage == Stage::done) {
        return;
    }
    if (exchange.connection) {
        exchange.client->pool.close(*exchange.connection);
    }
    finish(exchange, transport_error(exchange.url, std::move(cause)));
}

}  // namespace tps::detail
