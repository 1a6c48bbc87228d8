#pragma once

#include <memory>
#include <vector>

#include "node_api/node_api.hpp"
#include "node_api/wallet.hpp"
#include "report/benchmark_results.hpp"

namespace tps {

// The three bursts in order, each reported as soon as it ends, with a pause after the first
// two. All three share one semaphore, created here.
std::vector<BenchmarkResults> run_bursts(const NodeApi& api,
                                         const std::shared_ptr<const WalletList>& wallets);

}  // namespace tps
