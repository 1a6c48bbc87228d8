#pragma once

#include <cstdint>
#include <memory>

#include "node_api/node_api.hpp"
#include "node_api/wallet.hpp"

// The phases between the HTTP client and the bursts: wallets, funding, warm-up.
namespace tps {

// Derives wallets 0 .. WALLET_COUNT - 1 from their names and says so.
std::shared_ptr<const WalletList> create_wallets();

// Asks the faucet to fund the first wallets, one at a time, pausing after every attempt.
// Failures are neither shown nor retried; returns how many attempts succeeded.
std::uint64_t fund_wallets(const NodeApi& api, const WalletList& wallets);

// Sends the paced warm-up transactions, discarding every outcome.
void warm_up(const NodeApi& api, const WalletList& wallets);

}  // namespace tps
