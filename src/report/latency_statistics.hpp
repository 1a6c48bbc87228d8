#pragma once

#include <optional>
#include <vector>

#include "common/duration.hpp"

namespace tps {

// The latency figures of one burst, taken from one sorted copy of its latencies. Median,
// minimum, maximum and percentiles are the raw durations found at these indices of the
// sorted list of n latencies: median n / 2, P95 floor(n x 0.95), P99 floor(n x 0.99); for
// every n >= 1 these stay inside the list. The reports show them truncated to whole
// milliseconds.
struct LatencyStatistics {
    // The mean of the latencies each truncated to whole milliseconds first, as the reports
    // show every other figure; not the mean of the raw durations.
    double average_ms{};
    Duration median;
    Duration min;
    Duration max;
    Duration p95;
    Duration p99;
};

// Absent when there is no latency.
std::optional<LatencyStatistics> latency_statistics(const std::vector<Duration>& latencies);

}  // namespace tps
