#include "run/bursts.hpp"

#include <chrono>
#include <string_view>
#include <thread>

#include "common/output.hpp"
#include "load/runner.hpp"
#include "load/semaphore.hpp"
#include "load/workloads.hpp"
#include "report/report.hpp"
#include "run_parameters.hpp"

namespace tps {
namespace {

struct BurstPlan {
    std::string_view header;
    std::string_view name;
    std::uint64_t requests;
    Operation operation;
    std::chrono::seconds pause_after;
};

// The printed headers say "Test": that is what the reports have always called a burst.
constexpr BurstPlan BURSTS[] = {
    {"🧪 Test 1: Standard Transaction Throughput\n", "Standard Transactions",
     STANDARD_TX_REQUESTS, Operation::transaction, TEST_PAUSE},
    {"\n🧪 Test 2: Privacy Mixing Throughput\n", "Privacy Mixing", MIXING_REQUESTS,
     Operation::mixing, TEST_PAUSE},
    {"\n🧪 Test 3: PaaS API Key Generation Throughput\n", "PaaS API Keys", PAAS_KEY_REQUESTS,
     Operation::paas_key, std::chrono::seconds{0}},
};

}  // namespace

std::vector<BenchmarkResults> run_bursts(const NodeApi& api,
                                         const std::shared_ptr<const WalletList>& wallets) {
    const auto semaphore = std::make_shared<Semaphore>(MAX_CONCURRENT);
    std::vector<BenchmarkResults> all_results;
    for (const BurstPlan& plan : BURSTS) {
        print(plan.header);
        auto results = run_benchmark(plan.name, plan.requests, semaphore,
                                     workload(plan.operation, api, wallets, TEST_AMOUNT));
        print_report(results);
        all_results.push_back(std::move(results));
        if (plan.pause_after.count() > 0) {
            std::this_thread::sleep_for(plan.pause_after);
        }
    }
    return all_results;
}

}  // namespace tps
