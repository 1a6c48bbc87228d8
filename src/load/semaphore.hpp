#pragma once

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <functional>
#include <mutex>

namespace tps {

// A counting semaphore whose waiters are work to start, not blocked threads. A start runs
// as soon as it holds a permit, on the thread that granted it: at once on the acquiring
// thread when a permit is free, else on the thread whose release hands the permit on.
// Waiters get permits in arrival order. Safe from any thread.
class Semaphore {
  public:
    explicit Semaphore(std::uint64_t permits) : available_(permits) {}

    // Runs `start` now if a permit is free; otherwise queues it.
    void acquire(std::function<void()> start);

    // Gives a permit back, handing it to the oldest waiter if there is one. Allocates nothing:
    // it runs where an outcome has just been decided, and must not fail there.
    void release();

    [[nodiscard]] std::uint64_t available_permits() const;
    [[nodiscard]] std::uint64_t waiting() const;

  private:
    void run_granted();

    mutable std::mutex mutex_;
    std::uint64_t available_;  // guarded by mutex_
    // Starts in arrival order; the first `granted_` of them hold a permit and only wait to be
    // run. A ring that grows when full and never shrinks: once it has room for a burst's queue,
    // queueing a start allocates nothing. Guarded by mutex_.
    boost::circular_buffer<std::function<void()>> waiters_;
    std::uint64_t granted_ = 0;
};

}  // namespace tps
