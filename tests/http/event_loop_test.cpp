#include "http/event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <thread>
#include <vector>

namespace tps {
namespace {

std::unique_ptr<EventLoop> started_loop() {
    auto loop = EventLoop::start();
    EXPECT_TRUE(loop.ok());
    return std::move(loop.value());
}

TEST(EventLoopTest, RunsPostedWorkOnItsLoopThreadInOrder) {
    const auto loop = started_loop();
    EXPECT_FALSE(loop->on_loop_thread());
    std::vector<int> order;
    std::atomic<bool> all_on_loop{true};
    for (int i = 0; i < 100; ++i) {
        loop->post([&, i] {
            all_on_loop = all_on_loop && loop->on_loop_thread();
            order.push_back(i);
        });
    }
    loop->run_and_wait([] {});
    ASSERT_EQ(order.size(), 100U);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(all_on_loop);
}

TEST(EventLoopTest, WorkPostedFromManyThreadsAllRuns) {
    const auto loop = started_loop();
    std::atomic<int> count{0};
    std::vector<std::thread> posters;
    posters.reserve(8);
    for (int t = 0; t < 8; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                loop->post([&] { ++count; });
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    loop->run_and_wait([] {});
    EXPECT_EQ(count.load(), 8000);
}

// A stop hook ends what its owner has under way; the loop ends even though a timer was still
// waiting, and the hooks ran on the loop thread, once, even when stop() is called again.
TEST(EventLoopTest, StopRunsItsHooksOnTheLoopThreadAndEndsWhateverWaits) {
    const auto loop = started_loop();
    std::atomic<int> hook_runs{0};
    std::atomic<bool> hook_on_loop{false};
    std::unique_ptr<boost::asio::steady_timer> timer;
    loop->run_and_wait([&] {
        timer = std::make_unique<boost::asio::steady_timer>(loop->context(), std::chrono::hours(1));
        timer->async_wait([](boost::system::error_code) {});
        loop->on_stop([&] {
            ++hook_runs;
            hook_on_loop = loop->on_loop_thread();
        });
    });
    const auto start = std::chrono::steady_clock::now();
    loop->stop();
    loop->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(hook_runs.load(), 1);
    EXPECT_TRUE(hook_on_loop);
    timer.reset();
}

}  // namespace
}  // namespace tps
