#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/duration.hpp"
#include "report/benchmark_results.hpp"

namespace tps {

// Whole milliseconds can exceed 64 bits (seconds x 1000), so they and their sums are 128-bit.
__extension__ using WholeMillis = unsigned __int128;

// Whole seconds as double plus nanoseconds / 1e9.
double seconds_of(Duration duration);

// Successful requests per second of the whole test; failures add time, not throughput.
// Unguarded: a zero duration gives inf (or NaN with no success).
double throughput(std::uint64_t successful, Duration total_duration);

// (count / total) x 100, division first; NaN when total is 0.
double success_percentage(const BenchmarkResults& results);
double failure_percentage(const BenchmarkResults& results);

// seconds x 1000 + nanoseconds / 1,000,000, the part below a millisecond truncated.
WholeMillis whole_millis(Duration duration);

// Latency figures, all in whole milliseconds except the average, which is the mean of
// the truncated values. Indices into a sorted copy: median n / 2, P95 floor(n x 0.95),
// P99 floor(n x 0.99).
struct LatencyStatistics {
    double average_ms{};
    WholeMillis median{};
    WholeMillis min{};
    WholeMillis max{};
    WholeMillis p95{};
    WholeMillis p99{};
};

// Absent when there is no latency.
std::optional<LatencyStatistics> latency_statistics(const std::vector<Duration>& latencies);

}  // namespace tps
