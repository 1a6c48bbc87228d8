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
    // The record keeps its latencies in request order; the figures come from a copy, put in
    // order only as far as they need: each order statistic with nth_element, the next one
    // searched only above the last (their indices rise), which is linear where a sort is not.
    std::vector<Duration> order = latencies;
    const std::size_t n = order.size();
    WholeMillis sum = 0;
    for (const Duration& latency : order) {
        sum += whole_millis(latency);
    }
    const auto [least, most] = std::minmax_element(order.begin(), order.end());

    LatencyStatistics statistics;
    statistics.average_ms = static_cast<double>(sum) / static_cast<double>(n);
    statistics.min = *least;
    statistics.max = *most;
    std::size_t from = 0;
    const auto at = [&order, &from](std::size_t index) {
        const auto first = order.begin() + static_cast<std::ptrdiff_t>(from);
        const auto nth = order.begin() + static_cast<std::ptrdiff_t>(index);
        std::nth_element(first, nth, order.end());
        from = index;
        return *nth;
    };
    statistics.median = at(n / 2);
    statistics.p95 = at(percentile_index(n, 0.95));
    statistics.p99 = at(percentile_index(n, 0.99));
    return statistics;
}

}  // namespace tps
