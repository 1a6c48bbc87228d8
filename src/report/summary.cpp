/*
 * Builds the closing block as one string and prints it in a single call, taking labels and decimal
 * places from report_text so that read_summary can match each row with its report.
 */
#include "report/summary.hpp"

#include "common/output.hpp"
#include "common/separator.hpp"
#include "report/number_format.hpp"
#include "report/report_text.hpp"
#include "report/statistics.hpp"

namespace tps {

std::string render_summary(const std::vector<BenchmarkResults>& all_results) {
    namespace rt = report_text;
    // SEPARATOR_LINE carries its own line end and is appended directly; the other rows get theirs
    // from append_line.
    std::string text;
    (text += "\n") += SEPARATOR_LINE;
    rt::append_line(text, rt::SUMMARY_TITLE);
    text += SEPARATOR_LINE;
    // Each test opens with a blank line. A blank line followed by a separator ends the list, which
    // is how read_summary knows that no further name comes. With no tests, only the frame is
    // written.
    for (const BenchmarkResults& results : all_results) {
        // The name as the test was given it; only the report's title is upper-cased.
        text += "\n";
        rt::append_line(text, results.test_name);
        rt::append_line(text, rt::SUMMARY_TPS_LABEL, format_fixed(results.tps, rt::TPS_PLACES));
        rt::append_line(text, rt::SUMMARY_SUCCESS_RATE_LABEL,
                        format_fixed(success_percentage(results), rt::PERCENT_PLACES),
                        rt::PERCENT_UNIT);
        // The same figures as the report's Median (P50) and P99 rows.
        if (const auto& latency = results.latency) {
            rt::append_line(text, rt::SUMMARY_P50_LABEL,
                            format_unsigned(whole_millis(latency->median)), rt::MILLIS_UNIT,
                            rt::SUMMARY_P99_LABEL, format_unsigned(whole_millis(latency->p99)),
                            rt::MILLIS_UNIT);
        }
    }
    (text += "\n") += SEPARATOR_LINE;
    rt::append_line(text, rt::COMPLETE_LINE);
    rt::append_line(text, rt::CLOSING_LINE);
    text += SEPARATOR_LINE;
    return text;
}

void print_summary(const std::vector<BenchmarkResults>& all_results) {
    print(render_summary(all_results));
}

}  // namespace tps
