#pragma once

#include <cstdint>
#include <memory>

#include "load/runner.hpp"
#include "node_api/node_api.hpp"
#include "node_api/wallet.hpp"

// What each burst sends. Request i uses the wallets wallet_pair(wallets, i) picks; the
// operation fixes everything else.
namespace tps {

enum class Operation : std::uint8_t {
    transaction,  // send_transaction from the pair's first wallet to its second
    mixing,       // send_mixing_transaction, the same way
    paas_key,     // generate_paas_key for the pair's first wallet
};

// The sender of one burst: request i sends `operation` with `amount` (where the operation
// carries one). With no wallet at all, every request fails before anything is sent.
RequestSender workload(Operation operation, NodeApi api, std::shared_ptr<const WalletList> wallets,
                       double amount);

}  // namespace tps
