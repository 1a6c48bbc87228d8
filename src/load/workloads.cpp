/*
 * Turns an operation into the sender that a burst calls for each request. The table row is chosen
 * once, when the sender is built; each call then picks its wallets by index and passes the
 * completion on to that row's function.
 */
#include "load/workloads.hpp"

#include <array>
#include <utility>

#include "node_api/operations.hpp"

namespace tps {
namespace {

// The completion is passed on, never copied: each move of it costs a call.
using OperationSend = void (*)(const NodeApi& api, const WalletPair& wallets, double amount,
                               LatencyCompletion&& done);

// One row per Operation, in the order of its values.
constexpr std::array<OperationSend, 3> OPERATIONS = {
    [](const NodeApi& api, const WalletPair& wallets, double amount, LatencyCompletion&& done) {
        send_transaction(api, wallets.from, wallets.to, amount, std::move(done));
    },
    [](const NodeApi& api, const WalletPair& wallets, double amount, LatencyCompletion&& done) {
        send_mixing_transaction(api, wallets.from, wallets.to, amount, std::move(done));
    },
    [](const NodeApi& api, const WalletPair& wallets, double /*amount*/, LatencyCompletion&& done) {
        generate_paas_key(api, wallets.from, std::move(done));
    },
};

}  // namespace

RequestSender workload(Operation operation, NodeApi api, std::shared_ptr<const WalletList> wallets,
                       double amount) {
    // A value without a row makes at() throw here, before a burst has begun.
    const OperationSend send = OPERATIONS.at(static_cast<std::size_t>(operation));
    return [send, api = std::move(api), wallets = std::move(wallets), amount](
               std::uint64_t index, LatencyCompletion done) {
        const auto pair = wallet_pair(*wallets, index);
        if (!pair) {
            // Reported on the calling thread, before the sender returns.
            done(Error{"no wallet to send from", {}});
            return;
        }
        // The pair is a local of this call, so the row receives a reference that ends with it.
        send(api, *pair, amount, std::move(done));
    };
}

}  // namespace tps
