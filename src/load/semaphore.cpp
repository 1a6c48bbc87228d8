#include "load/semaphore.hpp"

#include <utility>

namespace tps {
namespace {

// A start may finish at once (a request that fails before anything is sent) and hand its
// permit straight on, whose start may do the same: run such chains one after the other on
// this thread instead of nesting them, so the stack stays flat however long the chain.
thread_local bool running_starts = false;

std::deque<std::function<void()>>& chained_starts() {
    thread_local std::deque<std::function<void()>> starts;
    return starts;
}

void run_start(std::function<void()> start) {
    if (running_starts) {
        chained_starts().push_back(std::move(start));
        return;
    }
    running_starts = true;
    struct Reset {
        Reset() = default;
        Reset(const Reset&) = delete;
        Reset& operator=(const Reset&) = delete;
        ~Reset() { running_starts = false; }
    } reset;
    start();
    while (!chained_starts().empty()) {
        auto next = std::move(chained_starts().front());
        chained_starts().pop_front();
        next();
    }
}

}  // namespace

void Semaphore::acquire(std::function<void()> start) {
    {
        const std::lock_guard lock(mutex_);
        if (available_ == 0) {
            waiters_.push_back(std::move(start));
            return;
        }
        --available_;
    }
    run_start(std::move(start));
}

void Semaphore::release() {
    std::function<void()> next;
    {
        const std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++available_;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    run_start(std::move(next));
}

std::uint64_t Semaphore::available_permits() const {
    const std::lock_guard lock(mutex_);
    return available_;
}

std::uint64_t Semaphore::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace tps
