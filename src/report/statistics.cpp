#include "report/statistics.hpp"

namespace tps {

double seconds_of(Duration duration) {
    return static_cast<double>(duration.secs) +
           static_cast<double>(duration.nanos) / 1'000'000'000.0;
}

double throughput(std::uint64_t successful, Duration total_duration) {
    return static_cast<double>(successful) / seconds_of(total_duration);
}

namespace {

// Division first, then the scaling. The other order, count * 100 / total, rounds differently
// for some counts, which can change the last printed digit.
double percentage(std::uint64_t count, std::uint64_t total) {
    return static_cast<double>(count) / static_cast<double>(total) * 100.0;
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

}  // namespace tps
