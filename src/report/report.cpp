/*
 * Lays out one burst's finished record as a text block between separator lines and prints it.
 * render_report() only builds the string, so the text can be had without output; print_report()
 * hands that string on in one piece. Labels, units and decimal places come from report_text, while
 * the helpers here turn counts and durations into figures.
 */
#include "report/report.hpp"

#include "common/output.hpp"
#include "common/separator.hpp"
#include "report/number_format.hpp"
#include "report/report_text.hpp"
#include "report/statistics.hpp"
#include "report/upper_case.hpp"

namespace tps {

namespace {

namespace rt = report_text;

// A count followed by its share of the total in percent: "21 (84.0%)".
std::string count_and_share(std::uint64_t count, double percentage) {
    std::string figure = std::to_string(count);
    figure += rt::SHARE_OPEN;
    figure += format_fixed(percentage, rt::PERCENT_PLACES);
    figure += rt::SHARE_CLOSE;
    return figure;
}

// Drops the fraction instead of rounding: 12.9 ms becomes "12". The count is a WholeMillis, wider
// than std::to_string takes, hence format_unsigned.
std::string millis(Duration duration) {
    return format_unsigned(whole_millis(duration));
}

}  // namespace

std::string render_report(const BenchmarkResults& results) {
    std::string text;
    (text += "\n") += SEPARATOR_LINE;
    // Only the heading is upper-cased; the record keeps the name as given.
    rt::append_line(text, rt::REPORT_TITLE_PREFIX, to_upper_case(results.test_name),
                    rt::REPORT_TITLE_SUFFIX);
    text += SEPARATOR_LINE;
    rt::append_line(text, rt::TOTAL_LABEL, std::to_string(results.total_transactions));
    rt::append_line(text, rt::SUCCESSFUL_LABEL,
                    count_and_share(results.successful, success_percentage(results)));
    rt::append_line(text, rt::FAILED_LABEL,
                    count_and_share(results.failed, failure_percentage(results)));
    rt::append_line(text, rt::TOTAL_TIME_LABEL,
                    format_fixed(seconds_of(results.total_duration), rt::SECONDS_PLACES),
                    rt::SECONDS_UNIT);
    // The throughput stored when the record was assembled, never recomputed here.
    rt::append_line(text, rt::TPS_LABEL, format_fixed(results.tps, rt::TPS_PLACES));
    // With no success there are no latency figures, and the whole section, its blank line
    // included, is left out.
    if (const auto& latency = results.latency) {
        text += "\n";
        rt::append_line(text, rt::LATENCY_HEADING);
        // The average alone has decimals, being a mean of truncated values: 1.9 ms and 2.9 ms
        // count as 1 and 2 and give 1.5.
        rt::append_line(text, rt::AVERAGE_LABEL,
                        format_fixed(latency->average_ms, rt::AVERAGE_PLACES), rt::MILLIS_UNIT);
        rt::append_line(text, rt::MEDIAN_LABEL, millis(latency->median), rt::MILLIS_UNIT);
        rt::append_line(text, rt::MIN_LABEL, millis(latency->min), rt::MILLIS_UNIT);
        rt::append_line(text, rt::MAX_LABEL, millis(latency->max), rt::MILLIS_UNIT);
        rt::append_line(text, rt::P95_LABEL, millis(latency->p95), rt::MILLIS_UNIT);
        rt::append_line(text, rt::P99_LABEL, millis(latency->p99), rt::MILLIS_UNIT);
    }
    text += SEPARATOR_LINE;
    return text;
}

void print_report(const BenchmarkResults& results) {
    print(render_report(results));
}

}  // namespace tps
