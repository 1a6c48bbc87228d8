#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/error.hpp"

namespace tps {

// The run's one event loop: an io_context driven by one thread of its own. `main` owns it;
// the HTTP client borrows it. All network I/O and its timers run on that thread.
//
// One loop thread is enough: the client's own work per request is a few microseconds, most of
// the rest is the kernel's, and on a machine shared with the node a second loop thread would
// take processor time from the node it measures.
class EventLoop {
  public:
    // Starts the loop thread. Fails when the system refuses the thread or the I/O facility.
    static Result<std::unique_ptr<EventLoop>> start();

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    ~EventLoop();  // stops the loop if nobody did

    // Runs every stop hook on the loop thread (each ends the work it owns, reporting what is
    // still under way), then ends the loop and joins its thread. Call it from any thread but
    // the loop's. Idempotent.
    void stop();

    // Runs `work` on the loop thread, in the order posted. Safe from any thread.
    void post(std::function<void()> work);

    // Runs `work` on the loop thread and waits for it.
    void run_and_wait(const std::function<void()>& work);

    [[nodiscard]] bool on_loop_thread() const;

    // --- loop thread only ---
    boost::asio::io_context& context() { return context_; }
    // Work that must end before the loop does: called once, on the loop thread, by stop().
    void on_stop(std::function<void()> hook);

  private:
    EventLoop() = default;
    void run();

    // One thread runs the loop and every socket's operations, so the reactor's locks around a
    // socket's operations (two to four a request) guard nothing: they are left out. Other
    // threads only post work, which the scheduler's lock still guards.
    boost::asio::io_context context_{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
        context_.get_executor()};
    std::thread thread_;
    std::thread::id loop_thread_id_;
    std::vector<std::function<void()>> stop_hooks_;  // loop only
};

}  // namespace tps
