// What the report tests build their records and expected texts from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/duration.hpp"
#include "report/benchmark_results.hpp"
#include "report/latency_statistics.hpp"

namespace tps::test {

// `millis` milliseconds and `extra_nanos` more (below a second in all).
inline Duration ms(std::uint32_t millis, std::uint32_t extra_nanos = 0) {
    return Duration{0, millis * 1'000'000U + extra_nanos};
}

// A record as the load runner assembles it: the counts add up, and the latency figures are
// taken from `latencies`.
inline BenchmarkResults results_record(std::string name, std::uint64_t successful,
                                       std::uint64_t failed, Duration total_duration = {},
                                       double tps = 0.0, std::vector<Duration> latencies = {}) {
    BenchmarkResults results;
    results.test_name = std::move(name);
    results.total_transactions = successful + failed;
    results.successful = successful;
    results.failed = failed;
    results.total_duration = total_duration;
    results.latencies = std::move(latencies);
    results.tps = tps;
    results.latency = latency_statistics(results.latencies);
    return results;
}

inline constexpr std::string_view SEPARATOR =
    "================================================================================";
static_assert(SEPARATOR.size() == 80);

inline std::string separator_line() {
    return std::string(SEPARATOR) + "\n";
}

// Built by appending: GCC 12 at -O3 takes `"\n" + std::string` (an insert at the front) for an
// overlapping copy and warns falsely (-Wrestrict).
inline std::string blank_then_separator() {
    std::string text = "\n";
    text += separator_line();
    return text;
}

}  // namespace tps::test
