#pragma once

#include <memory>

#include "load/workloads.hpp"
#include "http/client.hpp"

// The phases between the HTTP client and the tests: wallets, funding, warm-up.
namespace tps {

// Creates benchmark_wallet_0 .. benchmark_wallet_{WALLET_COUNT-1} and says so.
std::shared_ptr<const WalletList> create_wallets();

// Asks the faucet to fund the first wallets, one at a time, pausing after every attempt.
// Failures are neither shown nor retried; returns how many attempts succeeded.
int fund_wallets(const std::shared_ptr<HttpClient>& client, const WalletList& wallets);

// Sends the paced warm-up transactions, discarding every outcome.
void warm_up(const std::shared_ptr<HttpClient>& client, const WalletList& wallets);

}  // namespace tps
