#pragma once

#include <functional>
#include <string_view>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "common/small_callable.hpp"
#include "node_api/node_api.hpp"

// The node's four endpoints. Each operation sends one POST and judges the answer by its
// status alone: 200-299 is success, anything else a status error, no answer a transport
// error. They never retry, print or read a response body. Each calls `done` exactly once,
// usually on the event loop's thread.
namespace tps {

// From the operation's first step to the arrival of the final answer's head.
using Latency = Duration;
using LatencyCompletion = SmallCallable<void(Result<Latency>), 32>;
using DoneCompletion = std::function<void(Result<Done>)>;

void fund_wallet(const NodeApi& api, std::string_view address, DoneCompletion done);

void send_transaction(const NodeApi& api, std::string_view from, std::string_view to, double amount,
                      LatencyCompletion done);

void send_mixing_transaction(const NodeApi& api, std::string_view from, std::string_view to,
                             double amount, LatencyCompletion done);

void generate_paas_key(const NodeApi& api, std::string_view wallet_address, LatencyCompletion done);

}  // namespace tps
