#pragma once

#include <memory>
#include <vector>

#include "load/workloads.hpp"
#include "http/client.hpp"
#include "report/benchmark_results.hpp"

namespace tps {

// The three throughput tests in order, each reported as soon as it ends, with a pause
// after the first two. All three share one semaphore, created here.
std::vector<BenchmarkResults> run_tests(const std::shared_ptr<HttpClient>& client,
                                        const std::shared_ptr<const WalletList>& wallets);

}  // namespace tps
