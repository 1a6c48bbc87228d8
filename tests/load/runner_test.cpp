#include "load/runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tps {
namespace {

using Completion = std::function<void(Result<Duration>)>;

// Stands in for the network: jobs hand their completion to it, and its own thread
// finishes them in a shuffled order, the way answers arrive from a real node.
class ShuffledCompleter {
  public:
    explicit ShuffledCompleter(std::size_t batch) : batch_(batch) {
        thread_ = std::thread([this] { run(); });
    }
    ShuffledCompleter(const ShuffledCompleter&) = delete;
    ShuffledCompleter& operator=(const ShuffledCompleter&) = delete;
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
        std::mt19937 shuffle(42);
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait_for(lock, std::chrono::milliseconds(2),
                           [&] { return stopping_ || pending_.size() >= batch_; });
            if (stopping_ && pending_.empty()) {
                return;
            }
            auto batch = std::move(pending_);
            pending_.clear();
            in_flight_ -= batch.size();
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

RequestFactory through(ShuffledCompleter& completer) {
    return [&completer](std::uint64_t index) -> RequestJob {
        return [&completer, index](Completion done) { completer.submit(index, std::move(done)); };
    };
}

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
    for (std::uint64_t i = 0; i < results.latencies.size(); ++i) {
        EXPECT_EQ(results.latencies[i], duration_from_nanos(i * 1'000'000)) << "index " << i;
    }
    EXPECT_EQ(semaphore->available_permits(), 7U);
}

TEST(RunnerTest, FailuresAreCountedAndTheirLatenciesLeftOut) {
    ShuffledCompleter completer(4);
    completer.fails = [](std::uint64_t index) { return index % 3 == 0; };
    const auto semaphore = std::make_shared<Semaphore>(4);
    const auto results = run_benchmark("Mixed", 30, semaphore, through(completer));

    expect_invariants(results);
    EXPECT_EQ(results.failed, 10U);
    EXPECT_EQ(results.successful, 20U);
    std::vector<Duration> expected;
    for (std::uint64_t i = 0; i < 30; ++i) {
        if (i % 3 != 0) {
            expected.push_back(duration_from_nanos(i * 1'000'000));
        }
    }
    EXPECT_EQ(results.latencies, expected);
    EXPECT_DOUBLE_EQ(results.tps, 20.0 / (static_cast<double>(results.total_duration.secs) +
                                          results.total_duration.nanos / 1e9));
}

TEST(RunnerTest, AJobThatThrowsCountsAsFailedAndGivesItsPermitBack) {
    const auto semaphore = std::make_shared<Semaphore>(2);
    const RequestFactory factory = [](std::uint64_t index) -> RequestJob {
        return [index](const Completion& done) {
            if (index % 2 == 0) {
                throw std::runtime_error("job broke");
            }
            done(Duration{0, 5'000'000});
        };
    };
    const auto results = run_benchmark("Throwing", 10, semaphore, factory);

    expect_invariants(results);
    EXPECT_EQ(results.failed, 5U);
    EXPECT_EQ(results.successful, 5U);
    EXPECT_EQ(semaphore->available_permits(), 2U);
}

TEST(RunnerTest, AFactoryThatThrowsCountsAsFailed) {
    const auto semaphore = std::make_shared<Semaphore>(2);
    const RequestFactory factory = [](std::uint64_t index) -> RequestJob {
        if (index == 1) {
            throw std::runtime_error("no job");
        }
        return [](const Completion& done) { done(Duration{}); };
    };
    const auto results = run_benchmark("Factory", 3, semaphore, factory);
    expect_invariants(results);
    EXPECT_EQ(results.failed, 1U);
    EXPECT_EQ(semaphore->available_permits(), 2U);
}

TEST(RunnerTest, AJobReportingTwiceCountsOnce) {
    const auto semaphore = std::make_shared<Semaphore>(1);
    const RequestFactory factory = [](std::uint64_t) -> RequestJob {
        return [](const Completion& done) {
            done(Duration{0, 1});
            done(Error{"late", {}});
        };
    };
    const auto results = run_benchmark("Twice", 4, semaphore, factory);
    expect_invariants(results);
    EXPECT_EQ(results.successful, 4U);
    EXPECT_EQ(semaphore->available_permits(), 1U);
}

TEST(RunnerTest, ZeroRequestsGiveAnEmptyRecord) {
    const auto semaphore = std::make_shared<Semaphore>(200);
    int made = 0;
    const auto results = run_benchmark("Nothing", 0, semaphore, [&](std::uint64_t) -> RequestJob {
        ++made;
        return [](const Completion&) {};
    });
    EXPECT_EQ(made, 0);
    EXPECT_EQ(results.total_transactions, 0U);
    EXPECT_EQ(results.successful, 0U);
    EXPECT_EQ(results.failed, 0U);
    EXPECT_TRUE(results.latencies.empty());
}

TEST(RunnerTest, FactoryIsCalledOncePerIndexInIncreasingOrderBeforeAnyCollection) {
    const auto semaphore = std::make_shared<Semaphore>(3);
    std::vector<std::uint64_t> calls;
    const auto results =
        run_benchmark("Order", 9, semaphore, [&](std::uint64_t index) -> RequestJob {
            calls.push_back(index);
            return [](const Completion& done) { done(Duration{}); };
        });
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(results.successful, 9U);
}

}  // namespace
}  // namespace tps
