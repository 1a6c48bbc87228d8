#include "load/runner.hpp"

#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <vector>

#include "report/statistics.hpp"

namespace tps {
namespace {

// What every request of one burst shares: the sender, the permits, and the countdown the
// runner sleeps on.
struct Burst {
    Burst(RequestSender sender, std::shared_ptr<Semaphore> permits, std::uint64_t requests)
        : send(std::move(sender)),
          semaphore(std::move(permits)),
          finished(static_cast<std::ptrdiff_t>(requests)) {}

    RequestSender send;
    std::shared_ptr<Semaphore> semaphore;
    std::latch finished;  // counted down once by every request of the burst
};

// One request of a burst: its index, until its permit is granted, and then its outcome. It
// holds the burst, so the closures that start and finish it capture the task alone.
struct RequestTask {
    std::shared_ptr<Burst> burst;
    std::uint64_t index = 0;
    std::atomic<bool> finished{false};
    // The latency or error, written once before the countdown and read by the runner only
    // after the last one. Empty when the send threw before reporting.
    std::optional<Result<Duration>> outcome;
};

// Whichever ending comes first (the sender's report or a failure escaping it) is the only one
// that counts. Once it is stored nothing may keep it from being counted: the count-down
// happens however the permit's return ends, and that return allocates nothing.
void finish(RequestTask& task, std::optional<Result<Duration>> outcome) {
    if (task.finished.exchange(true)) {
        return;
    }
    task.outcome = std::move(outcome);
    struct CountDown {
        explicit CountDown(std::latch& latch) : finished(latch) {}
        CountDown(const CountDown&) = delete;
        CountDown& operator=(const CountDown&) = delete;
        ~CountDown() { finished.count_down(); }
        std::latch& finished;
    } count_down{task.burst->finished};
    task.burst->semaphore->release();
}

}  // namespace

BenchmarkResults run_benchmark(std::string_view test_name, std::uint64_t total_transactions,
                               const std::shared_ptr<Semaphore>& semaphore, RequestSender send,
                               ReadClock now) {
    // Shared with every request: the last one may still be returning from `send` after the
    // runner has collected its outcome and gone.
    const auto burst = std::make_shared<Burst>(std::move(send), semaphore, total_transactions);
    std::vector<std::shared_ptr<RequestTask>> tasks;
    tasks.reserve(total_transactions);

    const auto start = now();
    for (std::uint64_t index = 0; index < total_transactions; ++index) {
        auto task = std::make_shared<RequestTask>();
        task->burst = burst;
        task->index = index;
        tasks.push_back(task);
        semaphore->acquire([task = std::move(task)] {
            try {
                task->burst->send(task->index, [task](Result<Duration> result) {
                    finish(*task, std::move(result));
                });
            } catch (...) {
                finish(*task, std::nullopt);
            }
        });
    }
    // The runner sleeps until the last request has finished and then collects them all in
    // index order: the same record as waiting for each in turn, without waking the runner
    // once per request on the cores that are busy sending the others.
    burst->finished.wait();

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
    results.total_duration = duration_between(start, now());
    results.tps = throughput(results.successful, results.total_duration);
    results.latency = latency_statistics(results.latencies);
    return results;
}

}  // namespace tps
