#pragma once

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"

namespace tps {

// The task runtime of a run: one event-loop thread that drives all network I/O through
// libcurl's multi interface and runs timers and work handed to it by other threads.
//
// One loop is enough here: the client's own cost per request is tens of microseconds,
// and on a machine shared with the node a second loop thread would only compete with it.
// Request tasks do not need threads of their own: a task is started by whoever grants its
// permit (the spawning thread, or the loop when a finished request hands its permit on).
class Runtime {
  public:
    // What the loop calls when a transfer it drives has ended; set as CURLOPT_PRIVATE.
    struct TransferSink {
        void (*on_done)(TransferSink* self, CURLcode code);
    };

    // Starts the loop thread. Fails when the system refuses the thread or libcurl its
    // multi handle.
    static Result<std::shared_ptr<Runtime>> start();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();  // stops the loop if nobody did

    // Ends the loop and joins its thread. Work already posted still runs; every transfer
    // still under way ends with CURLE_ABORTED_BY_CALLBACK, so no completion is left
    // hanging. Call it from any thread but the loop's. Idempotent.
    void stop();

    // Runs `work` on the loop thread, in the order posted. Safe from any thread.
    void post(std::function<void()> work);

    // Runs `work` on the loop thread and waits for it.
    void run_and_wait(const std::function<void()>& work);

    [[nodiscard]] bool on_loop_thread() const;

    // --- loop thread only ---
    [[nodiscard]] CURLM* multi() const { return multi_; }
    // Adds a transfer whose CURLOPT_PRIVATE is a TransferSink; false if libcurl refuses it.
    bool add_transfer(CURL* easy);
    // Ends a transfer without a completion message (its sink is not called).
    void cancel_transfer(CURL* easy);
    // Runs `work` once the current round of network processing is over, outside every
    // libcurl callback (a header callback may not start or end transfers itself).
    void defer(std::function<void()> work);
    // Runs `work` at `when` or soon after.
    void call_at(std::chrono::steady_clock::time_point when, std::function<void()> work);

  private:
    Runtime() = default;
    static void release(Runtime* runtime);
    void loop();
    void end_remaining_work();
    bool run_posted();
    void run_deferred();
    void run_due_timers();
    int next_wait_ms();

    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::thread::id loop_thread_id_;

    std::mutex posted_mutex_;
    std::vector<std::function<void()>> posted_;  // guarded by posted_mutex_
    bool stopping_ = false;                      // guarded by posted_mutex_

    bool orphaned_ = false;  // the last owner let go on the loop thread itself

    std::unordered_set<CURL*> active_;             // loop only
    bool closing_ = false;                         // loop only
    std::vector<std::function<void()>> deferred_;  // loop only
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>>
        timers_;  // loop only
};

}  // namespace tps
