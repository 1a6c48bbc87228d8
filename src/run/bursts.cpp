#include "run/test_sequence.hpp"

#include <chrono>
#include <string_view>
#include <thread>

#include "common/output.hpp"
#include "load/runner.hpp"
#include "load/semaphore.hpp"
#include "report/report.hpp"
#include "run_parameters.hpp"

namespace tps {
namespace {

struct TestPlan {
    std::string_view header;
    std::string_view name;
    std::uint64_t requests;
    RequestFactory (*workload)(std::shared_ptr<HttpClient>, std::shared_ptr<const WalletList>,
                               std::string_view);
    std::chrono::seconds pause_after;
};

}  // namespace

std::vector<BenchmarkResults> run_tests(const std::shared_ptr<HttpClient>& client,
                                        const std::shared_ptr<const WalletList>& wallets) {
    const TestPlan plans[] = {
        {"🧪 Test 1: Standard Transaction Throughput\n", "Standard Transactions",
         STANDARD_TX_REQUESTS, &transaction_workload, TEST_PAUSE},
        {"\n🧪 Test 2: Privacy Mixing Throughput\n", "Privacy Mixing", MIXING_REQUESTS,
         &mixing_workload, TEST_PAUSE},
        {"\n🧪 Test 3: PaaS API Key Generation Throughput\n", "PaaS API Keys", PAAS_KEY_REQUESTS,
         &paas_key_workload, std::chrono::seconds{0}},
    };

    const auto semaphore = std::make_shared<Semaphore>(MAX_CONCURRENT);
    std::vector<BenchmarkResults> all_results;
    for (const TestPlan& plan : plans) {
        print(plan.header);
        auto results = run_benchmark(plan.name, plan.requests, semaphore,
                                     plan.workload(client, wallets, API_BASE_URL));
        print_report(results);
        all_results.push_back(std::move(results));
        if (plan.pause_after.count() > 0) {
            std::this_thread::sleep_for(plan.pause_after);
        }
    }
    return all_results;
}

}  // namespace tps
