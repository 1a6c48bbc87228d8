#pragma once

#include <cstdint>

#include "common/duration.hpp"
#include "report/benchmark_results.hpp"

namespace tps {

// Whole milliseconds can exceed 64 bits (seconds x 1000), so they and their sums are 128-bit.
__extension__ using WholeMillis = unsigned __int128;

// Whole seconds as double plus nanoseconds / 1e9.
double seconds_of(Duration duration);

// Successful requests per second of the whole burst; failures add time, not throughput.
// Unguarded: a zero duration gives inf (or NaN with no success).
double throughput(std::uint64_t successful, Duration total_duration);

// (count / total) x 100, division first; NaN when total is 0.
double success_percentage(const BenchmarkResults& results);
double failure_percentage(const BenchmarkResults& results);

// seconds x 1000 + nanoseconds / 1,000,000, the part below a millisecond truncated.
WholeMillis whole_millis(Duration duration);

}  // namespace tps
