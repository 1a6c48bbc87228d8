#include "run/bursts.hpp"

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "common/output.hpp"
#include "common/progress_line.hpp"
#include "load/runner.hpp"
#include "load/semaphore.hpp"
#include "load/workloads.hpp"
#include "report/failure_causes.hpp"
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

// The sender, counting each outcome on the progress line and each failure by its cause. Only
// when the line is shown: a run whose standard error is not a terminal sends exactly as it
// would without it.
RequestSender counted(RequestSender send, const std::shared_ptr<FailureTally>& tally) {
    if (!progress_shown()) {
        return send;
    }
    return [send = std::move(send), tally](std::uint64_t index, RequestCompletion done) {
        send(index, [done = std::move(done), tally](Result<Duration> outcome) {
            progress_outcome(outcome.ok());
            if (!outcome.ok()) {
                tally->count(outcome.error().failure);
            }
            done(std::move(outcome));
        });
    };
}

}  // namespace

std::vector<BenchmarkResults> run_bursts(const NodeApi& api,
                                         const std::shared_ptr<const WalletList>& wallets) {
    const auto semaphore = std::make_shared<Semaphore>(MAX_CONCURRENT);
    std::vector<BenchmarkResults> all_results;
    for (const BurstPlan& plan : BURSTS) {
        print(plan.header);
        progress_begin(plan.name, plan.requests);
        const auto tally = std::make_shared<FailureTally>();
        auto results =
            run_benchmark(plan.name, plan.requests, semaphore,
                          counted(workload(plan.operation, api, wallets, TEST_AMOUNT), tally));
        progress_end();
        print_report(results);
        if (results.failed != 0) {
            progress_note(failures_by_cause(tally->read(), results.failed));
        }
        all_results.push_back(std::move(results));
        if (plan.pause_after.count() > 0) {
            std::this_thread::sleep_for(plan.pause_after);
        }
    }
    return all_results;
}

}  // namespace tps
