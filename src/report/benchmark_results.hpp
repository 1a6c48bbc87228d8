#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/duration.hpp"
#include "report/latency_statistics.hpp"

namespace tps {

// One burst's outcome, assembled once by the load runner after every request of the burst
// has been collected, and never changed afterwards.
// Invariants: successful + failed == total_transactions; latencies.size() == successful.
struct BenchmarkResults {
    std::string test_name;               // display name as given, not upper-cased
    std::uint64_t total_transactions{};  // requests issued, one task each
    std::uint64_t successful{};          // tasks that returned a latency
    std::uint64_t failed{};              // tasks that returned an error or ended abnormally
    Duration total_duration;             // first request to last collection, monotonic clock
    std::vector<Duration> latencies;     // one per success, in request-index order; never sorted
    double tps{};                        // successful / seconds of total_duration, stored once
    // Taken from `latencies` once, when the record is assembled, and read by the report and the
    // summary alike; absent when nothing succeeded.
    std::optional<LatencyStatistics> latency;
};

}  // namespace tps
