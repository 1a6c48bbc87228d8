#include "report/summary.hpp"

#include "common/output.hpp"
#include "common/separator.hpp"
#include "report/number_format.hpp"
#include "report/statistics.hpp"

namespace tps {

std::string render_summary(const std::vector<BenchmarkResults>& all_results) {
    std::string text;
    (text += "\n") += SEPARATOR_LINE;
    text += "📊 COMPREHENSIVE BENCHMARK SUMMARY\n";
    text += SEPARATOR_LINE;
    for (const BenchmarkResults& results : all_results) {
        // The name as the test was given it; only the report's title is upper-cased.
        text += "\n" + results.test_name + "\n";
        text += "  TPS: " + format_fixed(results.tps, 2) + "\n";
        text += "  Success Rate: " + format_fixed(success_percentage(results), 1) + "%\n";
        // The same figures as the report's Median (P50) and P99 rows.
        if (const auto& latency = results.latency) {
            text += "  Latency P50: " + format_unsigned(whole_millis(latency->median)) +
                    "ms, P99: " + format_unsigned(whole_millis(latency->p99)) + "ms\n";
        }
    }
    (text += "\n") += SEPARATOR_LINE;
    text += "✅ Benchmark Complete!\n";
    text += "💾 Save these results for whitepaper performance claims\n";
    text += SEPARATOR_LINE;
    return text;
}

void print_summary(const std::vector<BenchmarkResults>& all_results) {
    print(render_summary(all_results));
}

}  // namespace tps
