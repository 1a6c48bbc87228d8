#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tps {

// A run's figures as its standard output shows them, read back from that text: every number
// is the one printed (rounded as printed), not the raw measurement behind it.

// The six latency rows of a test's report; whole milliseconds except the average.
struct ReportedLatency {
    double average_ms{};
    std::uint64_t median_ms{};
    std::uint64_t min_ms{};
    std::uint64_t max_ms{};
    std::uint64_t p95_ms{};
    std::uint64_t p99_ms{};
};

// One test: its report, under the name the summary gives it. A figure printed as "NaN",
// "inf" or "-inf" reads back as that double.
struct ReportedTest {
    std::string name;
    std::uint64_t total_transactions{};
    std::uint64_t successful{};
    double success_percent{};
    std::uint64_t failed{};
    double failure_percent{};
    double total_time_s{};
    double tps{};
    std::optional<ReportedLatency> latency;  // absent when the report has no latency rows
};

// The banner's figures and the tests in the order they ran.
struct ReportedRun {
    std::string address;
    std::uint64_t max_concurrent{};
    std::string date;  // "YYYY-MM-DD HH:MM:SS", UTC, as the banner prints it
    std::vector<ReportedTest> tests;
};

}  // namespace tps
