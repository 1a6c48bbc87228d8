#include "report/report.hpp"

#include "common/output.hpp"
#include "common/separator.hpp"
#include "report/number_format.hpp"
#include "report/statistics.hpp"
#include "report/upper_case.hpp"

namespace tps {

std::string render_report(const BenchmarkResults& results) {
    std::string text;
    (text += "\n") += SEPARATOR_LINE;
    text += "📊 " + to_upper_case(results.test_name) + " - BENCHMARK RESULTS\n";
    text += SEPARATOR_LINE;
    text += "📈 Total Transactions: " + std::to_string(results.total_transactions) + "\n";
    text += "✅ Successful: " + std::to_string(results.successful) + " (" +
            format_fixed(success_percentage(results), 1) + "%)\n";
    text += "❌ Failed: " + std::to_string(results.failed) + " (" +
            format_fixed(failure_percentage(results), 1) + "%)\n";
    // Stopwatch U+23F1 with the emoji variation selector U+FE0F, then two spaces.
    text +=
        "\u23F1\uFE0F  Total Time: " + format_fixed(seconds_of(results.total_duration), 2) + "s\n";
    // The throughput stored when the record was assembled, never recomputed here.
    text += "⚡ Actual TPS: " + format_fixed(results.tps, 2) + "\n";
    if (const auto& latency = results.latency) {
        text += "\n🕐 Latency Statistics:\n";
        text += "  • Average: " + format_fixed(latency->average_ms, 2) + "ms\n";
        text += "  • Median (P50): " + format_unsigned(whole_millis(latency->median)) + "ms\n";
        text += "  • Min: " + format_unsigned(whole_millis(latency->min)) + "ms\n";
        text += "  • Max: " + format_unsigned(whole_millis(latency->max)) + "ms\n";
        text += "  • P95: " + format_unsigned(whole_millis(latency->p95)) + "ms\n";
        text += "  • P99: " + format_unsigned(whole_millis(latency->p99)) + "ms\n";
    }
    text += SEPARATOR_LINE;
    return text;
}

void print_report(const BenchmarkResults& results) {
    print(render_report(results));
}

}  // namespace tps
