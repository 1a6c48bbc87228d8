#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "report/reported_run.hpp"

namespace tps {

// The figures of a test a pipeline can set a limit on: a minimum for the first two, a maximum
// for the latencies.
enum class ThresholdFigure {
    success_rate,  // the success percentage, as the report prints it (a minimum)
    tps,           // the Actual TPS, as the report prints it (a minimum)
    median,        // the median latency in whole milliseconds (a maximum)
    p95,           // the P95 latency in whole milliseconds (a maximum)
    p99,           // the P99 latency in whole milliseconds (a maximum)
};

// Whether the figure must stay at or below its limit rather than reach it.
bool is_maximum(ThresholdFigure figure);

// A limit for one figure, of one test or of every test.
struct Threshold {
    ThresholdFigure figure{};
    std::optional<std::string> test;  // every test when absent
    double limit{};
    std::string limit_text;  // as given, for the message that names it
};

// Reads "VALUE" (every test) or "TEST NAME=VALUE" (one test; the last "=" splits) as given
// to --min-success-rate, --min-tps, --max-median, --max-p95 or --max-p99. VALUE is a decimal
// number, at least 0; a success rate at most 100. An Error says what is wrong with the
// argument.
Result<Threshold> parse_threshold(ThresholdFigure figure, std::string_view argument);

// One line for each figure that misses its limit, naming the test, the figure, its value and
// the limit; none when every figure holds. For each test and figure the last threshold naming
// that test applies, else the last one for every test. A figure printed as NaN misses any
// minimum; a test without latency figures (nothing succeeded) misses any latency maximum. An
// Error when a threshold names a test the run does not have (names compare as the report
// titles show them, in upper case).
Result<std::vector<std::string>> shortfalls(const ReportedRun& run,
                                            const std::vector<Threshold>& thresholds);

}  // namespace tps
