#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "load/semaphore.hpp"
#include "report/benchmark_results.hpp"

namespace tps {

// The deferred work of one request: given the completion, it sends the request and
// reports the request's latency or its error exactly once. Making a job does no I/O.
using RequestJob = std::function<void(std::function<void(Result<Duration>)> done)>;

// A test's workload: the job for a request index.
using RequestFactory = std::function<RequestJob(std::uint64_t index)>;

// Issues `total_transactions` requests at once, each under one permit of `semaphore`,
// and collects them in index order. A request that fails, or whose job throws, counts as
// failed; the record is always complete: successful + failed == total_transactions.
BenchmarkResults run_benchmark(std::string_view test_name, std::uint64_t total_transactions,
                               const std::shared_ptr<Semaphore>& semaphore,
                               RequestFactory request_factory);

}  // namespace tps
