#pragma once

#include <string>
#include <string_view>

// The lines of a run's standard output that carry its figures: the banner's, each test
// report's and the summary's. The printers (run/banner.cpp, report.cpp, summary.cpp) write
// them from here and the reader (run_output_reader.cpp) reads them back from here, so that
// the two cannot drift apart. A row is its label, the figure, then its unit; every block is
// framed by SEPARATOR_LINE (common/separator.hpp).
namespace tps::report_text {

// The banner.
inline constexpr std::string_view BANNER_TITLE = "🚀 Vetrani-Ostrevane Comprehensive TPS Benchmark";
inline constexpr std::string_view ADDRESS_LABEL = "📡 Testing against: ";
inline constexpr std::string_view MAX_CONCURRENT_LABEL = "🔧 Max concurrent: ";
// The date is "YYYY-MM-DD HH:MM:SS" followed by DATE_ZONE.
inline constexpr std::string_view DATE_LABEL = "📅 Date: ";
inline constexpr std::string_view DATE_ZONE = " UTC";

// A test's report: its title holds the test's name upper-cased.
inline constexpr std::string_view REPORT_TITLE_PREFIX = "📊 ";
inline constexpr std::string_view REPORT_TITLE_SUFFIX = " - BENCHMARK RESULTS";
inline constexpr std::string_view TOTAL_LABEL = "📈 Total Transactions: ";
// The two counts are followed by their share of the total: " (" percentage "%)".
inline constexpr std::string_view SUCCESSFUL_LABEL = "✅ Successful: ";
inline constexpr std::string_view FAILED_LABEL = "❌ Failed: ";
inline constexpr std::string_view SHARE_OPEN = " (";
inline constexpr std::string_view SHARE_CLOSE = "%)";
// Stopwatch U+23F1 with the emoji variation selector U+FE0F, then two spaces.
inline constexpr std::string_view TOTAL_TIME_LABEL = "\u23F1\uFE0F  Total Time: ";
inline constexpr std::string_view SECONDS_UNIT = "s";
inline constexpr std::string_view TPS_LABEL = "⚡ Actual TPS: ";
// Only when something succeeded: a blank line, this heading and the six latency rows.
inline constexpr std::string_view LATENCY_HEADING = "🕐 Latency Statistics:";
inline constexpr std::string_view AVERAGE_LABEL = "  • Average: ";
inline constexpr std::string_view MEDIAN_LABEL = "  • Median (P50): ";
inline constexpr std::string_view MIN_LABEL = "  • Min: ";
inline constexpr std::string_view MAX_LABEL = "  • Max: ";
inline constexpr std::string_view P95_LABEL = "  • P95: ";
inline constexpr std::string_view P99_LABEL = "  • P99: ";
inline constexpr std::string_view MILLIS_UNIT = "ms";

// The summary: after its title, for each test a blank line, the name as given, and its rows.
inline constexpr std::string_view SUMMARY_TITLE = "📊 COMPREHENSIVE BENCHMARK SUMMARY";
inline constexpr std::string_view SUMMARY_TPS_LABEL = "  TPS: ";
inline constexpr std::string_view SUMMARY_SUCCESS_RATE_LABEL = "  Success Rate: ";
inline constexpr std::string_view PERCENT_UNIT = "%";
// Only when something succeeded: P50 and P99 on one row, each in MILLIS_UNIT.
inline constexpr std::string_view SUMMARY_P50_LABEL = "  Latency P50: ";
inline constexpr std::string_view SUMMARY_P99_LABEL = ", P99: ";
// After the last test: a blank line, a separator, these two lines and a separator.
inline constexpr std::string_view COMPLETE_LINE = "✅ Benchmark Complete!";
inline constexpr std::string_view CLOSING_LINE =
    "💾 Save these results for whitepaper performance claims";

// Digits after the decimal point of the figures that have them.
inline constexpr int PERCENT_PLACES = 1;
inline constexpr int SECONDS_PLACES = 2;
inline constexpr int TPS_PLACES = 2;
inline constexpr int AVERAGE_PLACES = 2;

// Appends one line made of `parts` (labels, figures, units), then its line end.
template <class... Parts>
void append_line(std::string& text, const Parts&... parts) {
    ((text += parts), ...);
    text += '\n';
}

}  // namespace tps::report_text
