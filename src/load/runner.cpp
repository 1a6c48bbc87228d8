#include "load/runner.hpp"

#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <vector>

#include "report/statistics.hpp"

namespace tps {
namespace {

// One request of a test. Until its permit is granted it holds only its job (the index and
// counted references); the connection, URL and body come into being when the job runs.
struct RequestTask {
    std::shared_ptr<Semaphore> semaphore;
    RequestJob job;
    std::shared_ptr<std::latch> test_finished;  // counted down once by every task of the test
    std::atomic<bool> finished{false};
    // The job's latency or error, written once before the countdown and read by the runner
    // only after the last one. Empty when the task ended without a result.
    std::optional<Result<Duration>> outcome;
};

// The permit goes back before the outcome is delivered; whichever ending comes first
// (the job's report or a failure escaping it) is the only one that counts.
void finish(RequestTask& task, std::optional<Result<Duration>> outcome) {
    if (task.finished.exchange(true)) {
        return;
    }
    task.semaphore->release();
    task.outcome = std::move(outcome);
    task.test_finished->count_down();
}

void run_with_permit(const std::shared_ptr<RequestTask>& task) {
    try {
        task->job([task](Result<Duration> result) { finish(*task, std::move(result)); });
    } catch (...) {
        finish(*task, std::nullopt);
    }
    // The job has handed everything it needs to the request it started; its own
    // references to the client and the wallets go now.
    task->job = nullptr;
}

}  // namespace

BenchmarkResults run_benchmark(std::string_view test_name, std::uint64_t total_transactions,
                               const std::shared_ptr<Semaphore>& semaphore,
                               RequestFactory request_factory) {
    // Owned for the call: the workload's references to the client and the wallets go with it.
    const RequestFactory factory = std::move(request_factory);
    std::vector<std::shared_ptr<RequestTask>> tasks;
    tasks.reserve(total_transactions);
    // The runner sleeps until the last task of the test has finished and then collects
    // them all in spawn order: the same record as waiting for each in turn, without waking
    // the runner once per request on the cores that are busy sending the others.
    const auto test_finished =
        std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(total_transactions));

    const auto start = MonotonicClock::now();
    for (std::uint64_t index = 0; index < total_transactions; ++index) {
        auto task = std::make_shared<RequestTask>();
        task->semaphore = semaphore;
        task->test_finished = test_finished;
        tasks.push_back(task);
        try {
            task->job = factory(index);
        } catch (...) {
            task->finished = true;  // no job: ended without a result, holding no permit
            test_finished->count_down();
            continue;
        }
        semaphore->acquire([task = std::move(task)] { run_with_permit(task); });
    }
    test_finished->wait();

    BenchmarkResults results;
    results.test_name = std::string(test_name);
    results.total_transactions = total_transactions;
    for (const auto& task : tasks) {
        if (task->outcome && task->outcome->ok()) {
            ++results.successful;
            results.latencies.push_back(task->outcome->value());
        } else {
            ++results.failed;  // an error, never shown, or no result at all
        }
    }
    results.total_duration = duration_between(start, MonotonicClock::now());
    results.tps = throughput(results.successful, results.total_duration);
    return results;
}

}  // namespace tps
