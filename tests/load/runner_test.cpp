/*
 * Drives run_benchmark with senders that stand in for the network and checks the record it
 * returns: counts, latencies, duration and permits handed back. Some tests pass each completion to
 * a helper thread that answers in shuffled batches, so outcomes come back out of order and from
 * another thread; others answer inside the send call itself. A request's index doubles as its
 * latency in milliseconds in the shuffled tests, which lets a result be traced to the request it
 * came from. The helper is held by reference in the senders, so it has to outlive the burst.
 */
#include "load/runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tps {
namespace {

using Completion = RequestCompletion;

// Stands in for the network: jobs hand their completion to it, and its own thread
// finishes them in a shuffled order, the way answers arrive from a real node.
class ShuffledCompleter {
  public:
    // The thread starts in the body, once every member has been initialised, since run() uses the
    // mutex, the queue and `fails` straight away.
    explicit ShuffledCompleter(std::size_t batch) : batch_(batch) {
        thread_ = std::thread([this] { run(); });
    }
    ShuffledCompleter(const ShuffledCompleter&) = delete;
    ShuffledCompleter& operator=(const ShuffledCompleter&) = delete;
    // Stopping does not drop work: run() returns only when the queue is empty too, so whatever was
    // submitted is still answered before join() comes back.
    ~ShuffledCompleter() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void submit(std::uint64_t index, Completion done) {
        {
            const std::lock_guard lock(mutex_);
            // Counted under the lock that guards the queue, so the peak can't miss a moment when
            // several threads submit together.
            ++in_flight_;
            peak_in_flight_ = std::max(peak_in_flight_, in_flight_);
            pending_.emplace_back(index, std::move(done));
        }
        wake_.notify_all();
    }

    std::size_t peak_in_flight() {
        const std::lock_guard lock(mutex_);
        return peak_in_flight_;
    }

    // Request i succeeds with a latency of i ms unless `fails(i)`.
    std::function<bool(std::uint64_t)> fails = [](std::uint64_t) { return false; };

  private:
    void run() {
        // A fixed seed gives the same random sequence on each run, though the batches it is
        // applied to still depend on timing.
        std::mt19937 shuffle(42);
        std::unique_lock lock(mutex_);
        while (true) {
            // The time limit keeps a burst's tail from hanging: 100 requests in batches of 7 leave
            // 2 after 14 full ones, and no further submit would ever fill that batch. When the 2
            // ms pass, whatever is queued is answered, and an empty queue just goes round again.
            wake_.wait_for(lock, std::chrono::milliseconds(2),
                           [&] { return stopping_ || pending_.size() >= batch_; });
            if (stopping_ && pending_.empty()) {
                return;
            }
            auto batch = std::move(pending_);
            // A moved-from vector is valid but its contents are unspecified, so it is emptied
            // explicitly before the next submit adds to it.
            pending_.clear();
            // Taken off before the completions run. A completion can free a permit and bring in
            // the next request, and if its predecessor were still counted the peak would pass the
            // number of permits, 8 instead of 7.
            in_flight_ -= batch.size();
            // The completions run unlocked because one of them may lead to submit() on this very
            // thread, which would deadlock on a mutex it already holds.
            lock.unlock();
            std::shuffle(batch.begin(), batch.end(), shuffle);
            for (auto& [index, done] : batch) {
                if (fails(index)) {
                    done(Error{"refused", {}});
                } else {
                    done(duration_from_nanos(index * 1'000'000));
                }
            }
            lock.lock();
        }
    }

    std::size_t batch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::pair<std::uint64_t, Completion>> pending_;
    std::size_t in_flight_ = 0;
    std::size_t peak_in_flight_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// The sender keeps a reference only, so the completer must live until the last request has been
// submitted.
RequestSender through(ShuffledCompleter& completer) {
    return [&completer](std::uint64_t index, Completion done) {
        completer.submit(index, std::move(done));
    };
}

// A clock that moves on by two seconds each time it is read.
std::atomic<int> clock_reads{0};
// After a reset the first read gives 0 s, the second 2 s, the third 4 s. The counter is a global
// because the clock is passed as a plain function, which has no state of its own.
MonotonicClock::time_point two_seconds_a_read() {
    return MonotonicClock::time_point{} + std::chrono::seconds(2) * clock_reads++;
}

// Holds for a finished burst whatever its mix of outcomes: a request lands on one side only, and
// just the successes leave a latency.
void expect_invariants(const BenchmarkResults& results) {
    EXPECT_EQ(results.successful + results.failed, results.total_transactions);
    EXPECT_EQ(results.latencies.size(), results.successful);
}

TEST(RunnerTest, NeverMorePermitsInFlightAndLatenciesInIndexOrder) {
    ShuffledCompleter completer(7);
    const auto semaphore = std::make_shared<Semaphore>(7);
    const auto results = run_benchmark("Shuffled", 100, semaphore, through(completer));

    expect_invariants(results);
    EXPECT_EQ(results.test_name, "Shuffled");
    EXPECT_EQ(results.successful, 100U);
    EXPECT_LE(completer.peak_in_flight(), 7U);
    // Answers arrived shuffled, so latency i at position i shows that the record is ordered by
    // request and not by arrival.
    for (std::uint64_t i = 0; i < results.latencies.size(); ++i) {
        EXPECT_EQ(results.latencies[i], duration_from_nanos(i * 1'000'000)) << "index " << i;
    }
    EXPECT_EQ(semaphore->available_permits(), 7U);
}

TEST(RunnerTest, FailuresAreCountedAndTheirLatenciesLeftOut) {
    ShuffledCompleter completer(4);
    // Set before the burst: the completer's thread reads `fails` without the lock, and only the
    // first submit makes this assignment visible to it.
    completer.fails = [](std::uint64_t index) { return index % 3 == 0; };
    const auto semaphore = std::make_shared<Semaphore>(4);
    const auto results = run_benchmark("Mixed", 30, semaphore, through(completer));

    expect_invariants(results);
    // Indices 0, 3, up to 27 fail: 10 of 30. Index 0 is among them, so the smallest latency left
    // is 1 ms, while 29 succeeds and gives the largest.
    EXPECT_EQ(results.failed, 10U);
    EXPECT_EQ(results.successful, 20U);
    std::vector<Duration> expected;
    for (std::uint64_t i = 0; i < 30; ++i) {
        if (i % 3 != 0) {
            expected.push_back(duration_from_nanos(i * 1'000'000));
        }
    }
    EXPECT_EQ(results.latencies, expected);
    ASSERT_TRUE(results.latency.has_value());
    EXPECT_EQ(results.latency->min, duration_from_nanos(1'000'000));
    EXPECT_EQ(results.latency->max, duration_from_nanos(29'000'000));
}

TEST(RunnerTest, TheTotalDurationRunsFromBeforeTheFirstRequestToAfterTheLastOutcome) {
    clock_reads = 0;
    const auto semaphore = std::make_shared<Semaphore>(2);
    const RequestSender send = [](std::uint64_t index, const Completion& done) {
        if (index == 3) {
            done(Error{"refused", {}});
        } else {
            done(Duration{0, 5'000'000});
        }
    };
    const auto results = run_benchmark("Clocked", 4, semaphore, send, &two_seconds_a_read);

    // One read before the first request and one after the last outcome, 2 s apart. Any read per
    // request would stretch the total. Three successes of four over 2 s make 1.5.
    EXPECT_EQ(clock_reads, 2);
    EXPECT_EQ(results.total_duration, (Duration{2, 0}));
    EXPECT_EQ(results.tps, 1.5);  // successes over the whole duration, failures included
}

TEST(RunnerTest, ASendThatThrowsCountsAsFailedAndGivesItsPermitBack) {
    const auto semaphore = std::make_shared<Semaphore>(2);
    const RequestSender send = [](std::uint64_t index, const Completion& done) {
        if (index % 2 == 0) {
            throw std::runtime_error("send broke");
        }
        done(Duration{0, 5'000'000});
    };
    // Five throws against two permits: if a throw kept its permit, the burst would run dry after
    // two of them and never end.
    const auto results = run_benchmark("Throwing", 10, semaphore, send);

    expect_invariants(results);
    EXPECT_EQ(results.failed, 5U);
    EXPECT_EQ(results.successful, 5U);
    EXPECT_EQ(semaphore->available_permits(), 2U);
}

TEST(RunnerTest, ARequestReportingTwiceCountsOnce) {
    const auto semaphore = std::make_shared<Semaphore>(1);
    const RequestSender send = [](std::uint64_t, const Completion& done) {
        done(Duration{0, 1});
        done(Error{"late", {}});
    };
    // With a single permit, a second report that was acted on would show up as a failure too many
    // or as two free permits at the end.
    const auto results = run_benchmark("Twice", 4, semaphore, send);
    expect_invariants(results);
    EXPECT_EQ(results.successful, 4U);
    EXPECT_EQ(semaphore->available_permits(), 1U);
}

TEST(RunnerTest, ZeroRequestsGiveAnEmptyRecord) {
    const auto semaphore = std::make_shared<Semaphore>(200);
    int sent = 0;
    const auto results =
        run_benchmark("Nothing", 0, semaphore, [&](std::uint64_t, const Completion&) { ++sent; });
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(results.total_transactions, 0U);
    EXPECT_EQ(results.successful, 0U);
    EXPECT_EQ(results.failed, 0U);
    EXPECT_TRUE(results.latencies.empty());
    // With no latencies there is no smallest or largest to give, so the figures are absent and not
    // zero.
    EXPECT_FALSE(results.latency.has_value());
}

TEST(RunnerTest, IndicesAreSentOnceEachInIncreasingOrder) {
    // Three permits and answers in shuffled batches: later indices wait for permits that
    // earlier ones hand back in any order, and must still go out in index order.
    ShuffledCompleter completer(3);
    const auto semaphore = std::make_shared<Semaphore>(3);
    // Sends can run on the test's thread or on the completer's, when an answer frees a permit, so
    // the list needs a lock.
    std::mutex mutex;
    std::vector<std::uint64_t> sent;
    const auto results =
        run_benchmark("Order", 60, semaphore, [&](std::uint64_t index, Completion done) {
            {
                // Recorded before the submit: once submitted, a request may be answered and the
                // next index sent from the other thread before this one was written down.
                const std::lock_guard lock(mutex);
                sent.push_back(index);
            }
            completer.submit(index, std::move(done));
        });
    std::vector<std::uint64_t> expected(60);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(results.successful, 60U);
}

}  // namespace
}  // namespace tps
