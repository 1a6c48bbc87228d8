#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "common/small_callable.hpp"
#include "load/semaphore.hpp"
#include "report/benchmark_results.hpp"

namespace tps {

// How a request reports its latency or its error. Held in place, so that handing it on costs
// no allocation.
using RequestCompletion = SmallCallable<void(Result<Duration>), 32>;

// What a burst sends: called once per request index, when that request's permit has been
// granted, on whichever thread granted it. It starts the request and reports the request's
// latency or its error through `done`, exactly once.
using RequestSender = std::function<void(std::uint64_t index, RequestCompletion done)>;

// Reads the monotonic clock; a test can supply its own.
using ReadClock = MonotonicClock::time_point (*)();

// Issues `total_transactions` requests at once, each under one permit of `semaphore`; the
// semaphore grants permits first come, first served, so indices are sent in increasing order.
// Collects their outcomes in index order. A request that fails, or whose send throws, counts
// as failed; the record is always complete: successful + failed == total_transactions. The
// total duration runs from before the first request to after the last outcome, read with
// `now`.
BenchmarkResults run_benchmark(std::string_view test_name, std::uint64_t total_transactions,
                               const std::shared_ptr<Semaphore>& semaphore, RequestSender send,
                               ReadClock now = &MonotonicClock::now);

}  // namespace tps
