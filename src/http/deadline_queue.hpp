#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace tps {

// The link that puts a record into a DeadlineQueue. A record leaves the queue by itself when
// it is destroyed, or with `unlink()`.
using DeadlineLink =
    boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

// Records that each expire one fixed span after they were queued, so that the oldest always
// expires first. One timer serves the whole queue, armed at the front's deadline: leaving the
// queue early touches no timer (no system call), and the timer fires at most once per
// deadline that really passes, or once for a front that left early.
//
// `Node` has the members `DeadlineLink deadline_link` and
// `std::chrono::steady_clock::time_point deadline`. Loop thread only.
template <class Node>
class DeadlineQueue {
  public:
    using Clock = std::chrono::steady_clock;

    DeadlineQueue(boost::asio::io_context& context, std::function<void(Node&)> on_expired)
        : timer_(context), on_expired_(std::move(on_expired)) {}

    DeadlineQueue(const DeadlineQueue&) = delete;
    DeadlineQueue& operator=(const DeadlineQueue&) = delete;
    ~DeadlineQueue() { nodes_.clear(); }

    // Queues `node` (not queued yet) to expire at `deadline`, which is no earlier than the
    // deadline of any node queued before.
    void add(Node& node, Clock::time_point deadline) {
        node.deadline = deadline;
        nodes_.push_back(node);
        if (!armed_) {
            arm(deadline);
        }
    }

    [[nodiscard]] bool empty() const { return nodes_.empty(); }
    Node& oldest() { return nodes_.front(); }

    // Takes every node out without expiring it and stops the timer.
    void clear() {
        nodes_.clear();
        timer_.cancel();
    }

  private:
    using List = boost::intrusive::list<
        Node, boost::intrusive::member_hook<Node, DeadlineLink, &Node::deadline_link>,
        boost::intrusive::constant_time_size<false>>;

    void arm(Clock::time_point when) {
        armed_ = true;
        timer_.expires_at(when);
        timer_.async_wait([this, alive = std::weak_ptr<int>(alive_)](boost::system::error_code) {
            if (alive.expired()) {
                return;  // the queue is gone; so is everything it held
            }
            armed_ = false;
            expire_due();
        });
    }

    void expire_due() {
        const auto now = Clock::now();
        while (!nodes_.empty() && nodes_.front().deadline <= now) {
            Node& node = nodes_.front();
            nodes_.pop_front();
            on_expired_(node);
        }
        if (!nodes_.empty() && !armed_) {
            arm(nodes_.front().deadline);
        }
    }

    boost::asio::steady_timer timer_;
    std::function<void(Node&)> on_expired_;
    List nodes_;
    bool armed_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tps
