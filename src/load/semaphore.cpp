#include "load/semaphore.hpp"

#include <cstddef>
#include <utility>

namespace tps {
namespace {

// A start may finish at once (a request that fails before anything is sent) and hand its
// permit straight on, whose start may do the same: such chains run one after the other on
// the thread already running starts instead of nesting, so the stack stays flat however long
// the chain. A plain flag: nothing to construct or destroy per thread.
thread_local bool running_starts = false;
// Set when this thread granted a permit to a queued start while running starts: then it runs
// the granted ones itself once its own start returns. A thread that granted none skips that
// look (a lock pair a request): a grant made by another thread is run by that thread.
thread_local bool granted_here = false;

// Room for waiting starts when the first one queues; doubled whenever it runs out.
constexpr std::size_t INITIAL_WAITERS = 64;

// Marks this thread as running starts for as long as it lives.
struct RunningStarts {
    RunningStarts() { running_starts = true; }
    RunningStarts(const RunningStarts&) = delete;
    RunningStarts& operator=(const RunningStarts&) = delete;
    ~RunningStarts() { running_starts = false; }
};

}  // namespace

void Semaphore::acquire(std::function<void()> start) {
    {
        const std::lock_guard lock(mutex_);
        if (available_ == 0 || running_starts) {
            // Queued behind the granted ones; with a permit of its own when one is free (then
            // every waiter holds one already, so the order is kept).
            if (waiters_.full()) {
                waiters_.set_capacity(waiters_.empty() ? INITIAL_WAITERS : 2 * waiters_.capacity());
            }
            waiters_.push_back(std::move(start));
            if (available_ != 0) {
                --available_;
                ++granted_;
                granted_here = true;
            }
            return;
        }
        --available_;
    }
    const RunningStarts running;
    start();
    if (granted_here) {
        run_granted();
    }
}

void Semaphore::release() {
    std::function<void()> next;
    {
        const std::lock_guard lock(mutex_);
        if (granted_ == waiters_.size()) {
            ++available_;  // nobody waits for a permit
            return;
        }
        if (running_starts) {
            ++granted_;
            granted_here = true;
            return;  // the loop of run_granted, further up this thread's stack, runs it
        }
        if (granted_ == 0) {
            // The oldest waiter, handed its permit under the lock that found it.
            next = std::move(waiters_.front());
            waiters_.pop_front();
        } else {
            ++granted_;  // behind the granted ones, which keep their order
        }
    }
    const RunningStarts running;
    if (!next) {
        run_granted();  // behind the granted ones, which this thread now runs too
        return;
    }
    next();
    if (granted_here) {
        run_granted();
    }
}

// Runs the granted starts, oldest first, until none is left. Taking one allocates nothing.
void Semaphore::run_granted() {
    granted_here = false;
    for (;;) {
        std::function<void()> next;
        {
            const std::lock_guard lock(mutex_);
            if (granted_ == 0) {
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
            --granted_;
        }
        next();
    }
}

std::uint64_t Semaphore::available_permits() const {
    const std::lock_guard lock(mutex_);
    return available_;
}

std::uint64_t Semaphore::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiters_.size() - granted_;
}

}  // namespace tps
