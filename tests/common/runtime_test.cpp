/*
 * Drives a Runtime from outside its loop thread: each test starts its own, hands it work that
 * writes to captured locals, and reads those locals only once the work has run. An empty
 * run_and_wait serves as the barrier, except in the timer test, which waits on a future.
 */
#include "common/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace tps {
namespace {

std::shared_ptr<Runtime> started_runtime() {
    auto runtime = Runtime::start();
    EXPECT_TRUE(runtime.ok());
    return runtime.value();
}

TEST(RuntimeTest, RunsPostedWorkOnItsLoopThreadInOrder) {
    const auto runtime = started_runtime();
    EXPECT_FALSE(runtime->on_loop_thread());
    std::vector<int> order;
    std::atomic<bool> all_on_loop{true};
    for (int i = 0; i < 100; ++i) {
        runtime->post([&, i] {
            all_on_loop = all_on_loop && runtime->on_loop_thread();
            order.push_back(i);
        });
    }
    // Work runs in the order posted, so this empty job finishes after the hundred before it.
    // Without it, order would be read while the loop thread still appends to it.
    runtime->run_and_wait([] {});
    ASSERT_EQ(order.size(), 100U);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(all_on_loop);
}

TEST(RuntimeTest, WorkPostedFromManyThreadsAllRuns) {
    const auto runtime = started_runtime();
    std::atomic<int> count{0};
    std::vector<std::thread> posters;
    posters.reserve(8);
    for (int t = 0; t < 8; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                runtime->post([&] { ++count; });
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // The posters are joined first, so all 8 x 1000 posts are queued ahead of this job.
    runtime->run_and_wait([] {});
    EXPECT_EQ(count.load(), 8000);
}

TEST(RuntimeTest, TimersFireInDeadlineOrderNotBeforeTheirTime) {
    const auto runtime = started_runtime();
    std::promise<std::vector<int>> fired;
    auto fired_future = fired.get_future();
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> order;
    std::chrono::steady_clock::time_point last_fire;
    runtime->post([&] {
        // The later deadline is registered first: firing in order of registration would give 2, 1.
        runtime->call_at(start + std::chrono::milliseconds(30), [&] {
            order.push_back(2);
            last_fire = std::chrono::steady_clock::now();
            fired.set_value(order);
        });
        runtime->call_at(start + std::chrono::milliseconds(10), [&] { order.push_back(1); });
    });
    // The bound turns a timer that never fires into a failure instead of a hang.
    ASSERT_EQ(fired_future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(fired_future.get(), (std::vector<int>{1, 2}));
    EXPECT_GE(last_fire - start, std::chrono::milliseconds(30));
}

TEST(RuntimeTest, DeferredWorkRunsAfterTheCurrentRound) {
    const auto runtime = started_runtime();
    std::vector<int> order;
    runtime->run_and_wait([&] {
        // Deferred before 1 is pushed, so running it on the spot would give 2, 1.
        runtime->defer([&] { order.push_back(2); });
        order.push_back(1);
    });
    runtime->run_and_wait([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace tps
