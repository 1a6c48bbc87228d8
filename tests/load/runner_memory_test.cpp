// A burst keeps what its report needs (a latency or a failure per request) and nothing else of
// a request once its outcome is counted: the memory a burst holds grows with its requests by
// a few words each, not by a task per request. Its own program, since it replaces the global
// allocator to follow the bytes in use.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "load/runner.hpp"
#include "load/semaphore.hpp"

namespace {

std::atomic<std::int64_t> bytes_in_use{0};
std::atomic<std::int64_t> peak_bytes{0};
// Allocations on this thread left before one fails; negative: none fails.
thread_local int allocations_before_failure = -1;

void note_allocated(void* memory) {
    const auto now = bytes_in_use.fetch_add(static_cast<std::int64_t>(malloc_usable_size(memory))) +
                     static_cast<std::int64_t>(malloc_usable_size(memory));
    std::int64_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {  // NOLINT(cppcoreguidelines-no-malloc)
        note_allocated(memory);
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    if (memory != nullptr) {
        bytes_in_use.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(memory)));
    }
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
}

void operator delete(void* memory, std::size_t /*size*/) noexcept {
    operator delete(memory);
}

namespace tps {
namespace {

using Completion = RequestCompletion;

// Stands in for the network: completes the requests handed to it on a thread of its own, in
// arrival order, as answers come back while the runner sleeps.
class Answerer {
  public:
    Answerer() : thread_([this] { run(); }) {}
    Answerer(const Answerer&) = delete;
    Answerer& operator=(const Answerer&) = delete;
    ~Answerer() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void submit(std::uint64_t index, Completion done) {
        {
            const std::lock_guard lock(mutex_);
            pending_.emplace_back(index, std::move(done));
        }
        wake_.notify_all();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (pending_.empty()) {
                return;
            }
            auto [index, done] = std::move(pending_.front());
            pending_.pop_front();
            lock.unlock();
            if (index % 10 == 9) {
                done(Error{"a failure, with a message the report never shows", {}});
            } else {
                done(Duration{0, static_cast<std::uint32_t>(index)});
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::uint64_t, Completion>> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

// The most bytes in use while one burst of `requests` runs at 200 in flight and while its
// record is read, above what was in use before it.
std::int64_t peak_of_a_burst(std::uint64_t requests) {
    const auto semaphore = std::make_shared<Semaphore>(200);
    Answerer answerer;
    const RequestSender send = [&answerer](std::uint64_t index, Completion done) {
        answerer.submit(index, std::move(done));
    };
    const std::int64_t before = bytes_in_use.load();
    peak_bytes.store(before);
    const auto results = run_benchmark("Memory", requests, semaphore, send);
    EXPECT_EQ(results.successful + results.failed, requests);
    EXPECT_EQ(results.failed, requests / 10);
    return peak_bytes.load() - before;
}

TEST(RunnerMemoryTest, ABurstHoldsAFewWordsPerRequestNotATask) {
    peak_of_a_burst(500);  // the first burst meets every one-off allocation
    const std::int64_t small = peak_of_a_burst(500);
    const std::int64_t large = peak_of_a_burst(5000);
    // The record's latencies and their sorted copy (16 bytes each), the outcome (8), and a
    // waiting start in the permits' queue (32): a request that kept its task, its queued
    // start or its error until the burst ended would cost several times this.
    constexpr std::int64_t BYTES_PER_REQUEST = 100;
    EXPECT_LE(large - small, 4500 * BYTES_PER_REQUEST)
        << "500 requests: " << small << " bytes, 5000: " << large << " bytes";
}

// Memory running out on the runner's thread at one allocation or another: before the burst
// has begun or after its last outcome the failure reaches the caller; while starts are being
// queued, whatever could not be queued counts as failed and what was queued still runs. Either
// way nothing is left pointing at a burst that has gone, and every permit comes back.
TEST(RunnerMemoryTest, RunningOutOfMemoryOnTheRunnersThreadLeavesNothingBehind) {
    for (int allocation = 0; allocation < 40; ++allocation) {
        SCOPED_TRACE(allocation);
        const auto semaphore = std::make_shared<Semaphore>(1);
        {
            Answerer answerer;
            const RequestSender send = [&answerer](std::uint64_t index, Completion done) {
                answerer.submit(index, std::move(done));
            };
            allocations_before_failure = allocation;
            try {
                const auto results = run_benchmark("Out of memory", 300, semaphore, send);
                allocations_before_failure = -1;
                EXPECT_EQ(results.total_transactions, 300U);
                EXPECT_EQ(results.successful + results.failed, 300U);
                EXPECT_EQ(results.latencies.size(), results.successful);
            } catch (const std::bad_alloc&) {
                allocations_before_failure = -1;
            }
        }  // the answerer has answered everything it was given
        EXPECT_EQ(semaphore->available_permits(), 1U);
        EXPECT_EQ(semaphore->waiting(), 0U);
    }
}

}  // namespace
}  // namespace tps
