/*
 * Checks on a single thread that starts run within acquire() while permits last, and otherwise
 * within the release() that frees one, first come first served.
 */
#include "load/semaphore.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tps {
namespace {

TEST(SemaphoreTest, StartsAtOnceWhileAPermitIsFreeThenQueuesInArrivalOrder) {
    Semaphore semaphore(2);
    std::vector<int> started;
    for (int i = 0; i < 5; ++i) {
        semaphore.acquire([&started, i] { started.push_back(i); });
    }
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
    EXPECT_EQ(semaphore.available_permits(), 0U);
    EXPECT_EQ(semaphore.waiting(), 3U);

    semaphore.release();
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
    semaphore.release();
    semaphore.release();
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(semaphore.waiting(), 0U);

    // With nobody waiting, each release adds a permit: 0 goes to 5, past the initial 2, which is
    // no ceiling.
    for (int i = 0; i < 5; ++i) {
        semaphore.release();
    }
    EXPECT_EQ(semaphore.available_permits(), 5U);
}

TEST(SemaphoreTest, ChainsOfStartsThatReleaseAtOnceDoNotNest) {
    // Each start hands its permit straight on: 100,000 of them must not grow the stack.
    Semaphore semaphore(1);
    semaphore.acquire([] {});  // hold the only permit
    int runs = 0;
    for (int i = 0; i < 100'000; ++i) {
        semaphore.acquire([&] {
            ++runs;
            semaphore.release();
        });
    }
    // Sets off the whole chain before it returns. The last start's release finds no waiter, so one
    // permit ends up free.
    semaphore.release();
    EXPECT_EQ(runs, 100'000);
    EXPECT_EQ(semaphore.available_permits(), 1U);
}

}  // namespace
}  // namespace tps
