#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/duration.hpp"

namespace tps {

// One throughput test's outcome, assembled once by the load runner after every request
// task of the test has been collected, and never changed afterwards.
// Invariants: successful + failed == total_transactions; latencies.size() == successful.
struct BenchmarkResults {
    std::string test_name;               // display name as given, not upper-cased
    std::uint64_t total_transactions{};  // requests issued, one task each
    std::uint64_t successful{};          // tasks that returned a latency
    std::uint64_t failed{};              // tasks that returned an error or ended abnormally
    Duration total_duration;             // first spawn to last collection, monotonic clock
    std::vector<Duration> latencies;     // one per success, in request-index order; never sorted
    double tps{};                        // successful / seconds of total_duration, stored once
};

}  // namespace tps
