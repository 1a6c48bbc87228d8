#include "report/latency_statistics.hpp"

#include <algorithm>
#include <cstddef>

#include "report/statistics.hpp"

namespace tps {
namespace {

// floor(n x fraction), the product taken in double.
std::size_t percentile_index(std::size_t n, double fraction) {
    return static_cast<std::size_t>(static_cast<double>(n) * fraction);
}

}  // namespace

std::optional<LatencyStatistics> latency_statistics(const std::vector<Duration>& latencies) {
    if (latencies.empty()) {
        return std::nullopt;
    }
    // The record keeps its latencies in request order; the figures come from a sorted copy.
    std::vector<Duration> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());

    const std::size_t n = sorted.size();
    WholeMillis sum = 0;
    for (const Duration& latency : sorted) {
        sum += whole_millis(latency);
    }

    LatencyStatistics statistics;
    statistics.average_ms = static_cast<double>(sum) / static_cast<double>(n);
    statistics.median = sorted[n / 2];
    statistics.min = sorted.front();
    statistics.max = sorted.back();
    statistics.p95 = sorted[percentile_index(n, 0.95)];
    statistics.p99 = sorted[percentile_index(n, 0.99)];
    return statistics;
}

}  // namespace tps
