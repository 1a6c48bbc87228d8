#include "common/runtime.hpp"

#include <malloc.h>

#include <future>
#include <system_error>

namespace tps {

// The last reference may go on the loop thread itself (a finishing transfer holding the
// client that holds the runtime). A thread cannot join itself: the loop then ends its round,
// closes down and frees the runtime on its way out.
void Runtime::release(Runtime* runtime) {
    if (runtime->on_loop_thread()) {
        runtime->orphaned_ = true;
        return;
    }
    delete runtime;  // NOLINT(cppcoreguidelines-owning-memory)
}

Result<std::shared_ptr<Runtime>> Runtime::start() {
    // The loop thread allocates for every request. In an arena of its own, glibc grows the
    // heap a page or so at a time with mprotect: hundreds of system calls in one burst, on
    // the measured path. Sharing the main arena, it grows by brk with padding instead.
    mallopt(M_ARENA_MAX, 1);
    std::shared_ptr<Runtime> runtime(new Runtime(), &Runtime::release);
    runtime->multi_ = curl_multi_init();
    if (runtime->multi_ == nullptr) {
        return Error{"Failed building the Runtime",
                     {"the HTTP transfer engine could not be created"}};
    }
    try {
        std::promise<void> started;
        auto started_future = started.get_future();
        runtime->thread_ = std::thread([raw = runtime.get(), &started] {
            raw->loop_thread_id_ = std::this_thread::get_id();
            started.set_value();
            raw->loop();
        });
        started_future.wait();
    } catch (const std::system_error& error) {
        return Error{"Failed building the Runtime", {error.what()}};
    }
    return runtime;
}

Runtime::~Runtime() {
    stop();
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
    }
}

void Runtime::stop() {
    if (!thread_.joinable() || on_loop_thread()) {
        return;
    }
    {
        const std::lock_guard lock(posted_mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
}

void Runtime::post(std::function<void()> work) {
    bool wake = false;
    {
        const std::lock_guard lock(posted_mutex_);
        // Only the first item of a batch needs to wake the loop: it drains the whole queue.
        wake = posted_.empty();
        posted_.push_back(std::move(work));
    }
    if (wake) {
        curl_multi_wakeup(multi_);
    }
}

void Runtime::run_and_wait(const std::function<void()>& work) {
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

bool Runtime::on_loop_thread() const {
    return std::this_thread::get_id() == loop_thread_id_;
}

bool Runtime::add_transfer(CURL* easy) {
    if (closing_ || curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        return false;
    }
    active_.insert(easy);
    return true;
}

void Runtime::cancel_transfer(CURL* easy) {
    if (active_.erase(easy) > 0) {
        curl_multi_remove_handle(multi_, easy);
    }
}

void Runtime::defer(std::function<void()> work) {
    deferred_.push_back(std::move(work));
}

void Runtime::call_at(std::chrono::steady_clock::time_point when, std::function<void()> work) {
    timers_.emplace(when, std::move(work));
}

bool Runtime::run_posted() {
    std::vector<std::function<void()>> batch;
    {
        const std::lock_guard lock(posted_mutex_);
        if (stopping_) {
            return false;
        }
        batch.swap(posted_);
    }
    for (auto& work : batch) {
        work();
    }
    return true;
}

void Runtime::run_deferred() {
    while (!deferred_.empty()) {
        auto batch = std::move(deferred_);
        deferred_.clear();
        for (auto& work : batch) {
            work();
        }
    }
}

void Runtime::run_due_timers() {
    const auto now = std::chrono::steady_clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        auto work = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        work();
    }
}

int Runtime::next_wait_ms() {
    long curl_ms = -1;
    curl_multi_timeout(multi_, &curl_ms);
    long wait_ms = curl_ms < 0 ? 1000 : std::min(curl_ms, 1000L);
    if (!timers_.empty()) {
        const auto until = std::chrono::ceil<std::chrono::milliseconds>(
            timers_.begin()->first - std::chrono::steady_clock::now());
        wait_ms = std::min<long>(wait_ms, std::max<long>(0, until.count()));
    }
    if (!deferred_.empty()) {
        wait_ms = 0;
    }
    return static_cast<int>(wait_ms);
}

void Runtime::loop() {
    while (!orphaned_ && run_posted()) {
        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            TransferSink* sink = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &sink);
            active_.erase(easy);
            curl_multi_remove_handle(multi_, easy);
            if (sink != nullptr) {
                sink->on_done(sink, code);
            }
        }
        run_deferred();
        run_due_timers();
        curl_multi_poll(multi_, nullptr, 0, next_wait_ms(), nullptr);
    }
    end_remaining_work();
    if (orphaned_) {
        thread_.detach();
        delete this;  // NOLINT(cppcoreguidelines-owning-memory)
    }
}

void Runtime::end_remaining_work() {
    closing_ = true;
    std::vector<std::function<void()>> posted;
    {
        const std::lock_guard lock(posted_mutex_);
        posted.swap(posted_);
    }
    for (auto& work : posted) {
        work();  // whatever it starts is refused and reports at once
    }
    while (!active_.empty()) {
        CURL* easy = *active_.begin();
        active_.erase(active_.begin());
        TransferSink* sink = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &sink);
        curl_multi_remove_handle(multi_, easy);
        if (sink != nullptr) {
            sink->on_done(sink, CURLE_ABORTED_BY_CALLBACK);
        }
    }
    run_deferred();
    timers_.clear();
}

}  // namespace tps
