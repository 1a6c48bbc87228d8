// The deadline queue behind the drains: what expires, in which order, and what never does.
// Deadlines are either already past or an hour away, so that no case depends on how fast the
// machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/deadline_queue.hpp"

namespace tps {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Node {
    DeadlineLink deadline_link;
    Clock::time_point deadline;
    int id = 0;
};

enum class Then { run, clear_then_run, destroy_queue_then_run };

TEST(DeadlineQueueTest, OnlyNodesStillQueuedExpireAndTheOldestFirst) {
    struct Case {
        std::string name;
        std::vector<Clock::duration> deadlines;  // from now, in the order queued
        std::vector<int> leave_early;            // ids unlinked before the loop runs
        std::vector<int> destroy_early;          // ids destroyed before the loop runs
        Then then;
        std::vector<int> expected;  // ids expired, in order
    };
    const Case cases[] = {
        {"all past, in queue order", {-3ms, -2ms, -1ms}, {}, {}, Then::run, {0, 1, 2}},
        {"only the past ones", {-2ms, -1ms, 1h, 1h}, {}, {}, Then::run, {0, 1}},
        {"none due", {1h, 1h}, {}, {}, Then::run, {}},
        {"the front left early", {-2ms, -1ms}, {0}, {}, Then::run, {1}},
        {"a middle one left early", {-3ms, -2ms, -1ms}, {1}, {}, Then::run, {0, 2}},
        {"destroyed nodes leave by themselves", {-3ms, -2ms, -1ms}, {}, {0, 2}, Then::run, {1}},
        {"every node left", {-2ms, -1ms}, {0, 1}, {}, Then::run, {}},
        {"cleared", {-2ms, -1ms, 1h}, {}, {}, Then::clear_then_run, {}},
        {"the queue destroyed with its timer armed",
         {-1ms},
         {},
         {},
         Then::destroy_queue_then_run,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        std::vector<int> expired;
        auto queue = std::make_unique<DeadlineQueue<Node>>(
            io, [&](Node& node) { expired.push_back(node.id); });
        std::vector<std::optional<Node>> nodes(c.deadlines.size());
        const auto now = Clock::now();
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].emplace().id = static_cast<int>(i);
            queue->add(*nodes[i], now + c.deadlines[i]);
        }
        for (const int id : c.leave_early) {
            nodes[static_cast<std::size_t>(id)]->deadline_link.unlink();
        }
        for (const int id : c.destroy_early) {
            nodes[static_cast<std::size_t>(id)].reset();
        }
        if (c.then == Then::clear_then_run) {
            queue->clear();
            EXPECT_TRUE(queue->empty());
        } else if (c.then == Then::destroy_queue_then_run) {
            queue.reset();
        }
        io.run_for(50ms);
        EXPECT_EQ(expired, c.expected);
        if (queue) {
            // What is left is what is not due yet, oldest in front.
            const bool pending = std::any_of(c.deadlines.begin(), c.deadlines.end(),
                                             [](Clock::duration d) { return d > 0s; });
            EXPECT_EQ(queue->empty(), !pending || c.then == Then::clear_then_run);
        }
    }
}

TEST(DeadlineQueueTest, ANodeQueuedAfterTheTimerFiredStillExpires) {
    // The timer is re-armed for whatever is queued once it has fired and found nothing due.
    boost::asio::io_context io;
    std::vector<int> expired;
    DeadlineQueue<Node> queue(io, [&](Node& node) { expired.push_back(node.id); });
    Node first;
    first.id = 1;
    queue.add(first, Clock::now() - 1ms);
    first.deadline_link.unlink();
    io.run_for(20ms);
    io.restart();
    Node second;
    second.id = 2;
    queue.add(second, Clock::now() - 1ms);
    io.run_for(20ms);
    EXPECT_EQ(expired, std::vector<int>{2});
}

}  // namespace
}  // namespace tps
