#include "report/statistics.hpp"

#include <algorithm>
#include <cstddef>

namespace tps {

double seconds_of(Duration duration) {
    return static_cast<double>(duration.secs) +
           static_cast<double>(duration.nanos) / 1'000'000'000.0;
}

double throughput(std::uint64_t successful, Duration total_duration) {
    return static_cast<double>(successful) / seconds_of(total_duration);
}

namespace {

// Division first, then the scaling, so that the figures match the report's definition
// bit for bit (count * 100 / total can round differently).
double percentage(std::uint64_t count, std::uint64_t total) {
    return static_cast<double>(count) / static_cast<double>(total) * 100.0;
}

// Index floor(n x fraction), taken in double as the percentile rule prescribes; for
// every n >= 1 the product stays below n, so the index is always inside the list.
std::size_t percentile_index(std::size_t n, double fraction) {
    return static_cast<std::size_t>(static_cast<double>(n) * fraction);
}

}  // namespace

double success_percentage(const BenchmarkResults& results) {
    return percentage(results.successful, results.total_transactions);
}

double failure_percentage(const BenchmarkResults& results) {
    return percentage(results.failed, results.total_transactions);
}

WholeMillis whole_millis(Duration duration) {
    return static_cast<WholeMillis>(duration.secs) * 1000U + duration.nanos / 1'000'000U;
}

std::optional<LatencyStatistics> latency_statistics(const std::vector<Duration>& latencies) {
    if (latencies.empty()) {
        return std::nullopt;
    }
    // The record keeps its latencies in request order; every figure comes from one
    // sorted copy so the report and the summary agree.
    std::vector<Duration> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());

    const std::size_t n = sorted.size();
    WholeMillis sum = 0;
    for (const Duration& latency : sorted) {
        sum += whole_millis(latency);
    }

    LatencyStatistics statistics;
    // The mean of the truncated values, not of the raw durations.
    statistics.average_ms = static_cast<double>(sum) / static_cast<double>(n);
    statistics.median = whole_millis(sorted[n / 2]);
    statistics.min = whole_millis(sorted.front());
    statistics.max = whole_millis(sorted.back());
    statistics.p95 = whole_millis(sorted[percentile_index(n, 0.95)]);
    statistics.p99 = whole_millis(sorted[percentile_index(n, 0.99)]);
    return statistics;
}

}  // namespace tps
