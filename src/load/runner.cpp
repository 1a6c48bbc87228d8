#include "load/runner.hpp"

#include <atomic>
#include <exception>
#include <future>
#include <string>
#include <vector>

#include "report/statistics.hpp"

namespace tps {
namespace {

// One request of a test. Until its permit is granted it holds only its index and counted
// references; the connection, URL and body come into being when its job runs.
struct RequestTask {
    std::uint64_t index = 0;
    std::shared_ptr<Semaphore> semaphore;
    RequestJob job;
    std::promise<Result<Duration>> outcome;
    std::atomic<bool> finished{false};
};

// The permit goes back before the outcome is delivered; whichever ending comes first
// (the job's report or a failure escaping it) is the only one that counts.
void finish(RequestTask& task, Result<Duration> result) {
    if (task.finished.exchange(true)) {
        return;
    }
    task.semaphore->release();
    task.outcome.set_value(std::move(result));
}

void finish_abnormally(RequestTask& task, std::exception_ptr failure) {
    if (task.finished.exchange(true)) {
        return;
    }
    task.semaphore->release();
    task.outcome.set_exception(std::move(failure));
}

void run_with_permit(const std::shared_ptr<RequestTask>& task) {
    try {
        task->job([task](Result<Duration> result) { finish(*task, std::move(result)); });
    } catch (...) {
        finish_abnormally(*task, std::current_exception());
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
    std::vector<std::future<Result<Duration>>> handles;
    handles.reserve(total_transactions);

    const auto start = MonotonicClock::now();
    for (std::uint64_t index = 0; index < total_transactions; ++index) {
        auto task = std::make_shared<RequestTask>();
        task->index = index;
        task->semaphore = semaphore;
        handles.push_back(task->outcome.get_future());
        try {
            task->job = factory(index);
        } catch (...) {
            task->outcome.set_exception(std::current_exception());
            continue;
        }
        semaphore->acquire([task = std::move(task)] { run_with_permit(task); });
    }

    BenchmarkResults results;
    results.test_name = std::string(test_name);
    results.total_transactions = total_transactions;
    for (auto& handle : handles) {
        try {
            auto result = handle.get();
            if (result.ok()) {
                ++results.successful;
                results.latencies.push_back(result.value());
            } else {
                ++results.failed;  // the error itself is not shown anywhere
            }
        } catch (...) {
            ++results.failed;  // the task ended without a result
        }
    }
    results.total_duration = duration_between(start, MonotonicClock::now());
    results.tps = throughput(results.successful, results.total_duration);
    return results;
}

}  // namespace tps
