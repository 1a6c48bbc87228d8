#include "load/runner.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "report/statistics.hpp"

namespace tps {
namespace {

// A request's outcome as the report needs it, in one word: 0 while it is under way, the
// latency in nanoseconds plus one when it succeeded, FAILED when it did not. Nothing else of
// a request outlives its outcome: its error is never shown.
constexpr std::int64_t UNDER_WAY = 0;
constexpr std::int64_t FAILED = -1;

// Starts waiting for a permit at most: the runner hands the semaphore the next ones when half
// of them have started, so a burst of any size holds a bounded queue, never one start per
// request, and the runner wakes once per QUEUED_STARTS / 2 requests, not once per request.
// Far more than a burst has in flight: the queue never runs dry before the runner refills it.
constexpr std::uint64_t QUEUED_STARTS = 1024;

std::int64_t succeeded_with(Duration latency) {
    // Latencies are bounded by the request time-out; one beyond 290 years cannot be told apart
    // from the longest.
    constexpr auto MAX_SECS = static_cast<std::uint64_t>(
        (std::numeric_limits<std::int64_t>::max() - 1'000'000'000) / 1'000'000'000);
    const std::uint64_t secs = latency.secs < MAX_SECS ? latency.secs : MAX_SECS;
    return static_cast<std::int64_t>(secs * 1'000'000'000U + latency.nanos) + 1;
}

// What every request of one burst shares: the sender, the permits, the outcomes in index
// order, and the countdown the runner sleeps on. A request holds nothing of its own while it
// waits for its permit but its index, and nothing once its outcome is stored.
struct Burst : std::enable_shared_from_this<Burst> {
    Burst(RequestSender sender, std::shared_ptr<Semaphore> permits, std::uint64_t requests)
        : send(std::move(sender)),
          semaphore(std::move(permits)),
          outcomes(requests),
          finished(static_cast<std::ptrdiff_t>(requests)) {}

    RequestSender send;
    std::shared_ptr<Semaphore> semaphore;
    // Written once per request before the countdown, read by the runner after the last one.
    std::vector<std::atomic<std::int64_t>> outcomes;
    std::latch finished;  // counted down once by every request of the burst
    // Requests started so far, and the count at which the runner, waiting to queue more,
    // wants to be woken (none: the largest value). The runner sleeps on a condition variable,
    // which blocks at once: an atomic wait would spin and yield while the count moves on.
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> wake_runner_at{std::numeric_limits<std::uint64_t>::max()};
    std::mutex refill_mutex;
    std::condition_variable refill_due;
};

// Whichever ending comes first (the sender's report or a failure escaping it) is the only one
// that counts. Once it is stored nothing may keep it from being counted: the count-down
// happens however the permit's return ends, and that return allocates nothing.
void finish(Burst& burst, std::uint64_t index, std::int64_t outcome) {
    std::int64_t under_way = UNDER_WAY;
    if (!burst.outcomes[index].compare_exchange_strong(under_way, outcome,
                                                       std::memory_order_relaxed)) {
        return;
    }
    struct CountDown {
        explicit CountDown(std::latch& latch) : finished(latch) {}
        CountDown(const CountDown&) = delete;
        CountDown& operator=(const CountDown&) = delete;
        ~CountDown() { finished.count_down(); }
        std::latch& finished;
    } count_down{burst.finished};
    burst.semaphore->release();
}

// Request `index`, once its permit is granted. The burst is still there when it starts (the
// runner waits for this request's outcome, which cannot come before), and this and the
// request's completion hold it from then on: an outcome reported before the send returns
// lets the runner go on.
void start_request(Burst& burst, std::uint64_t index) {
    const auto keep = burst.shared_from_this();
    // Sequentially consistent, like the runner's side: a runner that has just asked to be
    // woken at this count either sees it reached or is woken.
    if (burst.started.fetch_add(1) + 1 == burst.wake_runner_at.load()) {
        const std::lock_guard lock(burst.refill_mutex);
        burst.refill_due.notify_one();
    }
    try {
        burst.send(index, [keep, index](Result<Duration> result) {
            finish(*keep, index, result.ok() ? succeeded_with(result.value()) : FAILED);
        });
    } catch (...) {
        finish(burst, index, FAILED);
    }
}

}  // namespace

BenchmarkResults run_benchmark(std::string_view test_name, std::uint64_t total_transactions,
                               const std::shared_ptr<Semaphore>& semaphore, RequestSender send,
                               ReadClock now) {
    const auto burst = std::make_shared<Burst>(std::move(send), semaphore, total_transactions);

    const auto start = now();
    for (std::uint64_t index = 0; index < total_transactions; ++index) {
        if (index >= QUEUED_STARTS && index - QUEUED_STARTS >= burst->started.load()) {
            // QUEUED_STARTS wait already: queue more once half of them have started.
            const std::uint64_t wanted = index - QUEUED_STARTS / 2;
            std::unique_lock lock(burst->refill_mutex);
            burst->wake_runner_at.store(wanted);
            burst->refill_due.wait(lock, [&] { return burst->started.load() >= wanted; });
        }
        // A plain pointer and the index: small enough for the waiting start to need no
        // allocation of its own (see start_request for why the burst is there when it runs).
        try {
            semaphore->acquire([waiting = burst.get(), index] { start_request(*waiting, index); });
        } catch (...) {
            // No room to queue this start (memory ran out): it and the ones after it are never
            // sent and count as failed, while the ones already queued, which point at this
            // burst, run and are waited for as usual.
            for (std::uint64_t unsent = index; unsent < total_transactions; ++unsent) {
                burst->outcomes[unsent].store(FAILED, std::memory_order_relaxed);
                burst->finished.count_down();
            }
            break;
        }
    }
    // The runner sleeps until the last request has finished and then collects them all in
    // index order: the same record as waiting for each in turn, without waking the runner
    // once per request on the cores that are busy sending the others.
    burst->finished.wait();

    BenchmarkResults results;
    results.test_name = std::string(test_name);
    results.total_transactions = total_transactions;
    for (const auto& outcome : burst->outcomes) {
        if (outcome.load(std::memory_order_relaxed) > 0) {
            ++results.successful;
        }
    }
    results.failed = total_transactions - results.successful;  // an error, or no result at all
    results.latencies.reserve(results.successful);
    for (const auto& outcome : burst->outcomes) {
        const std::int64_t value = outcome.load(std::memory_order_relaxed);
        if (value > 0) {
            results.latencies.push_back(duration_from_nanos(static_cast<std::uint64_t>(value - 1)));
        }
    }
    results.total_duration = duration_between(start, now());
    results.tps = throughput(results.successful, results.total_duration);
    results.latency = latency_statistics(results.latencies);
    return results;
}

}  // namespace tps
