#include "http/event_loop.hpp"

#include <malloc.h>

#include <boost/asio/post.hpp>
#include <exception>
#include <future>
#include <string>
#include <system_error>

#include "common/output.hpp"

// The run's one event loop: its thread, work posted to it, and the hooks that end the work it
// still has when it stops.
namespace tps {

Result<std::unique_ptr<EventLoop>> EventLoop::start() {
    // The loop thread allocates for every request. In an arena of its own, glibc grows the
    // heap a page or so at a time with mprotect: hundreds of system calls in one burst, on
    // the measured path. Sharing the main arena, it grows by brk with padding instead.
    mallopt(M_ARENA_MAX, 1);
    try {
        std::unique_ptr<EventLoop> loop(new EventLoop());
        std::promise<void> started;
        auto started_future = started.get_future();
        loop->thread_ = std::thread([raw = loop.get(), &started] {
            raw->loop_thread_id_ = std::this_thread::get_id();
            started.set_value();
            raw->run();
        });
        started_future.wait();
        return loop;
    } catch (const std::system_error& error) {
        return Error{"Failed building the Runtime", {error.what()}};
    } catch (const std::bad_alloc&) {
        return Error{"Failed building the Runtime", {"out of memory"}};
    }
}

EventLoop::~EventLoop() {
    stop();
}

void EventLoop::stop() {
    if (!thread_.joinable() || on_loop_thread()) {
        return;
    }
    boost::asio::post(context_, [this] {
        auto hooks = std::move(stop_hooks_);
        stop_hooks_.clear();
        for (auto& hook : hooks) {
            hook();
        }
        // What the hooks ended still has its handlers queued; they run and find nothing to
        // do. Anything left after that (a name lookup that cannot be cancelled) is dropped.
        // The hooks, and what they hold (the HTTP client), live until the last of those
        // handlers has run: a handler may reach what a hook owns.
        work_.reset();
        boost::asio::post(context_, [this, ended = std::move(hooks)] { context_.stop(); });
    });
    thread_.join();
}

void EventLoop::post(std::function<void()> work) {
    boost::asio::post(context_, std::move(work));
}

void EventLoop::run_and_wait(const std::function<void()>& work) {
    if (on_loop_thread()) {
        work();
        return;
    }
    std::promise<void> done;
    auto done_future = done.get_future();
    post([&work, &done] {
        work();
        done.set_value();
    });
    done_future.wait();
}

bool EventLoop::on_loop_thread() const {
    return std::this_thread::get_id() == loop_thread_id_;
}

void EventLoop::on_stop(std::function<void()> hook) {
    stop_hooks_.push_back(std::move(hook));
}

void EventLoop::run() {
    // Every request's steps catch their own failures and end that request. Anything that
    // still escapes a handler leaves some request without its outcome: the run cannot be
    // trusted to finish, so it stops at once.
    try {
        context_.run();
    } catch (const std::exception& failure) {
        fatal_stop("the event loop failed: ", failure.what());
    } catch (...) {
        fatal_stop("the event loop failed");
    }
}

}  // namespace tps
