/*
 * Parses a run's text in one forward pass: the text is cut into lines, a cursor moves over them,
 * and small helpers take a line each and return its figure or throw NotARun. read_run finds the
 * banner, collects the reports while noting where each title stood, then has the summary checked
 * against both. A test's name stays empty until the summary supplies it, because the report's
 * title has it only upper-cased. read_run_output turns NotARun into an Error.
 */
#include "report/run_output_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "common/separator.hpp"
#include "report/report_text.hpp"
#include "report/upper_case.hpp"

namespace tps {

namespace {

namespace rt = report_text;

// The separator as a line, without its line end.
constexpr std::string_view SEPARATOR = SEPARATOR_LINE.substr(0, SEPARATOR_LINE.size() - 1);

// Thrown where the text stops being a run's output; read_run_output turns it into an Error.
struct NotARun : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The lines of the text, without their line ends, and the next one to read.
struct Lines {
    // Views into the text given to read_run_output, which must outlive them; what goes into a
    // ReportedRun is copied into its own strings.
    std::vector<std::string_view> all;
    // Counts from 0 and equals all.size() when nothing is left. Once a take has completed, the
    // line it returned is at next - 1.
    std::size_t next = 0;
};

// A line ends with LF or with CR LF: a terminal writes CR LF, so a run kept as a terminal's
// transcript (script(1), a terminal's saved buffer) has them, as may a file saved on Windows.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final line end adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\n" gives "a" and
    // "". Empty text gives no lines at all.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // At most one CR goes, and also from a last line that has no LF.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        // Without an LF, end is npos and end + 1 would wrap to 0, removing nothing and looping
        // forever; the rest of the text is dropped instead.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

[[noreturn]] void fail_at(std::size_t index, const std::string& what) {
    throw NotARun("line " + std::to_string(index + 1) + ": " + what);
}

// The next line; `expected` says what should be there, for the message when nothing is.
std::string_view take_line(Lines& lines, std::string_view expected) {
    // There is no line to number here, so the message says what was due instead.
    if (lines.next == lines.all.size()) {
        throw NotARun("the text ends where " + std::string(expected) +
                      " should follow: the run's output is cut short");
    }
    // The cursor moves on before the caller has judged the line, which is why the checks in
    // expect_line and take_row name lines.next - 1.
    return lines.all[lines.next++];
}

// Takes the line and requires all of it to match, trailing spaces included.
void expect_line(Lines& lines, std::string_view line) {
    const std::string_view found = take_line(lines, quoted(line));
    if (found != line) {
        fail_at(lines.next - 1, "expected " + quoted(line) + ", found " + quoted(found));
    }
}

// Looks without taking. At the end of the text it is false, which leaves the next take_line to
// report the cut.
bool next_line_is(const Lines& lines, std::string_view line) {
    return lines.next < lines.all.size() && lines.all[lines.next] == line;
}

// The figure of a row "<label><figure><unit>". `shape` names the figure in messages.
std::string_view take_row(Lines& lines, std::string_view label, std::string_view shape,
                          std::string_view unit = {}) {
    // Used for messages only: label "  • P95: " with shape "MILLISECONDS" and unit "ms" is shown
    // as "  • P95: MILLISECONDSms".
    std::string expected(label);
    (expected += shape) += unit;
    const std::string_view found = take_line(lines, quoted(expected));
    // The size test comes first because label and unit could otherwise match overlapping
    // characters, and the length computed below would wrap round. An empty unit matches any
    // ending, and an empty figure passes here, so callers must refuse it themselves.
    if (found.size() < label.size() + unit.size() || !found.starts_with(label) ||
        !found.ends_with(unit)) {
        fail_at(lines.next - 1, "expected " + quoted(expected) + ", found " + quoted(found));
    }
    return found.substr(label.size(), found.size() - label.size() - unit.size());
}

// A count or whole milliseconds as std::to_string and format_unsigned write them: decimal
// digits, no sign, no leading zero.
std::uint64_t unsigned_figure(std::string_view text, std::size_t index) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Checked apart from from_chars, which also reports out of range when a too long number is
    // followed by other characters. So 18446744073709551616 "does not fit 64 bits", but the same
    // digits with an "x" after them are "not a whole number".
    const bool digits_only = !text.empty() && text.find_first_not_of("0123456789") == text.npos;
    if (error == std::errc::result_out_of_range && digits_only) {
        fail_at(index, quoted(text) + " does not fit 64 bits");
    }
    // Only the form the printers write is accepted: "0" and "70" pass, while "", "07" and "7 " do
    // not.
    if (error != std::errc{} || end != text.data() + text.size() || !digits_only ||
        (text.size() > 1 && text.front() == '0')) {
        fail_at(index, quoted(text) + " is not a whole number");
    }
    return value;
}

// A figure as format_fixed writes it with `places` digits after the point: an optional
// minus, the integer digits, the point and the fraction; or "NaN", "inf", "-inf".
double fixed_figure(std::string_view text, int places, std::size_t index) {
    // These are genuine figures: a test with no transactions has 0 / 0 as its success percentage.
    if (text == "NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (text == "inf" || text == "-inf") {
        const double infinity = std::numeric_limits<double>::infinity();
        return text.front() == '-' ? -infinity : infinity;
    }
    // The minus is set aside for the shape check only; from_chars below gets the whole text, sign
    // included.
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    const std::size_t point = digits.find('.');
    // from_chars alone would take looser forms. With places = 2, "12.34", "0.50" and "-0.00" have
    // the right shape, but "12.3", ".50", "012.34" and "+1.00" do not.
    const bool shaped = point != digits.npos && point > 0 &&
                        digits.size() - point - 1 == static_cast<std::size_t>(places) &&
                        (point == 1 || digits.front() != '0') &&
                        digits.substr(0, point).find_first_not_of("0123456789") == digits.npos &&
                        digits.substr(point + 1).find_first_not_of("0123456789") == digits.npos;
    double value = 0;
    if (shaped) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                                  std::chars_format::fixed);
        if (error == std::errc{} && end == text.data() + text.size()) {
            return value;
        }
    }
    fail_at(index, quoted(text) + " is not a number with " + std::to_string(places) +
                       " digits after the point");
}

// "COUNT (PERCENT%)", the successful and failed rows' figure.
std::pair<std::uint64_t, double> count_and_share(std::string_view text, std::size_t index) {
    // In "95 (95.0%)" the opening mark is at 2, so the share starts at 4 and is 10 - 4 - 2 = 4
    // characters long: "95.0". The two marks have no character in common, so that length cannot
    // drop below zero.
    const std::size_t open = text.find(rt::SHARE_OPEN);
    if (open == text.npos || !text.ends_with(rt::SHARE_CLOSE)) {
        fail_at(index, quoted(text) + " is not a count followed by its share");
    }
    const std::size_t share_start = open + rt::SHARE_OPEN.size();
    const std::string_view share =
        text.substr(share_start, text.size() - share_start - rt::SHARE_CLOSE.size());
    return {unsigned_figure(text.substr(0, open), index),
            fixed_figure(share, rt::PERCENT_PLACES, index)};
}

bool same_figure(double a, double b) {
    // Exact equality is enough, since both figures were parsed from text with the same number of
    // places. NaN needs its own case because it never equals itself.
    return a == b || (std::isnan(a) && std::isnan(b));  // "NaN" on both sides
}

// "YYYY-MM-DD HH:MM:SS", the shape banner_date prints.
bool is_date(std::string_view date) {
    // A 'd' stands for any digit and every other character for itself. Only the shape is tested,
    // not whether such a day exists.
    constexpr std::string_view SHAPE = "dddd-dd-dd dd:dd:dd";
    // Equal sizes keep date[i] in range in the loop below.
    if (date.size() != SHAPE.size()) {
        return false;
    }
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        const bool digit = date[i] >= '0' && date[i] <= '9';
        if (SHAPE[i] == 'd' ? !digit : date[i] != SHAPE[i]) {
            return false;
        }
    }
    return true;
}

// The banner, from the line after its title.
void read_banner(Lines& lines, ReportedRun& run) {
    expect_line(lines, SEPARATOR);
    run.address = std::string(take_row(lines, rt::ADDRESS_LABEL, "ADDRESS"));
    // The address row has no unit, so its figure is whatever follows the label, and take_row lets
    // an empty one through.
    if (run.address.empty()) {
        fail_at(lines.next - 1, "the address is empty");
    }
    run.max_concurrent =
        unsigned_figure(take_row(lines, rt::MAX_CONCURRENT_LABEL, "COUNT"), lines.next - 1);
    const std::string_view date = take_row(lines, rt::DATE_LABEL, "DATE", rt::DATE_ZONE);
    if (!is_date(date)) {
        fail_at(lines.next - 1, quoted(date) + " is not a date YYYY-MM-DD HH:MM:SS");
    }
    run.date = std::string(date);
    expect_line(lines, SEPARATOR);
}

// One report, from the line after its title. The name is left to the summary, which prints
// it as given rather than upper-cased.
ReportedTest read_report(Lines& lines) {
    ReportedTest test;
    expect_line(lines, SEPARATOR);
    test.total_transactions =
        unsigned_figure(take_row(lines, rt::TOTAL_LABEL, "COUNT"), lines.next - 1);
    std::tie(test.successful, test.success_percent) =
        count_and_share(take_row(lines, rt::SUCCESSFUL_LABEL, "COUNT (PERCENT%)"), lines.next - 1);
    std::tie(test.failed, test.failure_percent) =
        count_and_share(take_row(lines, rt::FAILED_LABEL, "COUNT (PERCENT%)"), lines.next - 1);
    // The first test guards the subtraction, which is unsigned: a total of 5 with 6 successful
    // would wrap to a huge number instead of failing. The printed shares are not recomputed from
    // the counts.
    if (test.successful > test.total_transactions ||
        test.failed != test.total_transactions - test.successful) {
        fail_at(lines.next - 1, "the successful and failed requests do not add up to the total");
    }
    test.total_time_s =
        fixed_figure(take_row(lines, rt::TOTAL_TIME_LABEL, "SECONDS", rt::SECONDS_UNIT),
                     rt::SECONDS_PLACES, lines.next - 1);
    test.tps = fixed_figure(take_row(lines, rt::TPS_LABEL, "TPS"), rt::TPS_PLACES, lines.next - 1);
    // After the TPS row comes either a blank line, which commits the report to a heading and all
    // six latency rows, or the closing separator. Anything else fails at the separator check
    // below.
    if (next_line_is(lines, "")) {
        ++lines.next;
        expect_line(lines, rt::LATENCY_HEADING);
        ReportedLatency latency;
        latency.average_ms =
            fixed_figure(take_row(lines, rt::AVERAGE_LABEL, "MILLISECONDS", rt::MILLIS_UNIT),
                         rt::AVERAGE_PLACES, lines.next - 1);
        // The five whole-millisecond rows share one loop that writes through pointers into
        // `latency`. Their order here must be the printed order, as take_row accepts only the row
        // at the cursor. The average is read separately because it has decimals.
        for (auto [label, figure] :
             {std::pair{rt::MEDIAN_LABEL, &latency.median_ms},
              std::pair{rt::MIN_LABEL, &latency.min_ms}, std::pair{rt::MAX_LABEL, &latency.max_ms},
              std::pair{rt::P95_LABEL, &latency.p95_ms},
              std::pair{rt::P99_LABEL, &latency.p99_ms}}) {
            *figure = unsigned_figure(take_row(lines, label, "MILLISECONDS", rt::MILLIS_UNIT),
                                      lines.next - 1);
        }
        test.latency = latency;
    }
    expect_line(lines, SEPARATOR);
    return test;
}

// The summary, from the line after its title: each entry against the report of the same
// position, whose name it gives.
void read_summary(Lines& lines, std::vector<ReportedTest>& tests,
                  const std::vector<std::size_t>& title_lines) {
    expect_line(lines, SEPARATOR);
    // Index of the report the next summary entry must match; after the loop, the number of entries
    // read.
    std::size_t entry = 0;
    for (;;) {
        // A blank line comes before every entry and also before the closing separator, so only the
        // line after it tells whether another test follows. A separator there is left unread, for
        // the checks after the loop.
        expect_line(lines, "");
        if (next_line_is(lines, SEPARATOR)) {
            break;
        }
        const std::string_view name = take_line(lines, "a test's name");
        const std::size_t name_line = lines.next - 1;
        // Must come before the indexing below. tests and title_lines have the same length, since
        // read_run adds one to each for every report.
        if (entry == tests.size()) {
            fail_at(name_line, "the summary names " + quoted(name) + ", but there are only " +
                                   std::to_string(tests.size()) + " reports before it");
        }
        ReportedTest& test = tests[entry];
        const std::string_view title = lines.all[title_lines[entry]];
        // The report's own name is not known yet, so its title is rebuilt from the summary's name
        // and compared with the title line read earlier. This also ties the entries to the order
        // of the reports.
        std::string expected_title(rt::REPORT_TITLE_PREFIX);
        (expected_title += to_upper_case(name)) += rt::REPORT_TITLE_SUFFIX;
        if (name.empty() || title != expected_title) {
            fail_at(name_line, "the summary's test " + quoted(name) + " is not the report " +
                                   quoted(title) + " on line " +
                                   std::to_string(title_lines[entry] + 1));
        }
        test.name = std::string(name);
        // Always throws, so code after a call to it runs only when the figures agree.
        const auto differs = [&](std::string_view figure) {
            fail_at(lines.next - 1, "the summary's " + std::string(figure) + " of " + quoted(name) +
                                        " is not its report's");
        };
        const double tps = fixed_figure(take_row(lines, rt::SUMMARY_TPS_LABEL, "TPS"),
                                        rt::TPS_PLACES, lines.next - 1);
        if (!same_figure(tps, test.tps)) {
            differs("TPS");
        }
        const double rate = fixed_figure(
            take_row(lines, rt::SUMMARY_SUCCESS_RATE_LABEL, "PERCENT", rt::PERCENT_UNIT),
            rt::PERCENT_PLACES, lines.next - 1);
        if (!same_figure(rate, test.success_percent)) {
            differs("success rate");
        }
        // Only looks, because the row is optional. It must be present exactly when the report had
        // latency rows.
        const bool has_latency = lines.next < lines.all.size() &&
                                 lines.all[lines.next].starts_with(rt::SUMMARY_P50_LABEL);
        if (has_latency != test.latency.has_value()) {
            // The line has not been taken, so its index is lines.next and not lines.next - 1.
            fail_at(lines.next, has_latency
                                    ? "latency figures for a test whose report has none"
                                    : "no latency figures for a test whose report has them");
        }
        if (has_latency) {
            std::string between(rt::MILLIS_UNIT);
            between += rt::SUMMARY_P99_LABEL;
            // From "  Latency P50: 12ms, P99: 40ms", take_row removes the label and the last "ms",
            // leaving "12ms, P99: 40". Splitting at "ms, P99: " then gives "12" and "40".
            const std::string_view both =
                take_row(lines, rt::SUMMARY_P50_LABEL, "P50ms, P99: P99", rt::MILLIS_UNIT);
            const std::size_t split = both.find(between);
            if (split == both.npos) {
                fail_at(lines.next - 1, quoted(both) + " is not P50 and P99");
            }
            // The latency is known to be there: has_latency was found equal to has_value() above.
            if (unsigned_figure(both.substr(0, split), lines.next - 1) != test.latency->median_ms ||
                unsigned_figure(both.substr(split + between.size()), lines.next - 1) !=
                    test.latency->p99_ms) {
                differs("P50 or P99");
            }
        }
        ++entry;
    }
    // Too many entries are refused inside the loop; this refuses too few.
    if (entry != tests.size()) {
        fail_at(lines.next - 1, "the summary names " + std::to_string(entry) + " tests, but " +
                                    std::to_string(tests.size()) + " reports came before it");
    }
    // Takes the separator that ended the loop.
    expect_line(lines, SEPARATOR);
    expect_line(lines, rt::COMPLETE_LINE);
    expect_line(lines, rt::CLOSING_LINE);
    expect_line(lines, SEPARATOR);
}

bool is_report_title(std::string_view line) {
    // The strict size test demands at least one byte of name and keeps prefix and suffix from
    // overlapping. The summary's title begins with the same prefix but lacks the suffix, so it
    // does not count as a report.
    return line.size() > rt::REPORT_TITLE_PREFIX.size() + rt::REPORT_TITLE_SUFFIX.size() &&
           line.starts_with(rt::REPORT_TITLE_PREFIX) && line.ends_with(rt::REPORT_TITLE_SUFFIX);
}

ReportedRun read_run(Lines& lines) {
    ReportedRun run;
    // Text ahead of the banner is skipped, whatever it holds.
    while (lines.next < lines.all.size() && lines.all[lines.next] != rt::BANNER_TITLE) {
        ++lines.next;
    }
    if (lines.next == lines.all.size()) {
        throw NotARun("no banner (a line " + quoted(rt::BANNER_TITLE) +
                      "): this is not a run's output");
    }
    // The index test comes first, since a title on the very first line has no line before it.
    if (lines.next == 0 || lines.all[lines.next - 1] != SEPARATOR) {
        fail_at(lines.next, "the banner's title without the separator above it");
    }
    ++lines.next;
    read_banner(lines, run);

    // Runs parallel to run.tests: entry i is the line of the title of test i.
    std::vector<std::size_t> title_lines;
    bool summary_read = false;
    while (lines.next < lines.all.size()) {
        // read_report and read_summary move the same cursor, so this loop meets only titles and
        // the lines between blocks, not the rows inside a block.
        const std::size_t index = lines.next++;
        const std::string_view line = lines.all[index];
        // Tested before the summary_read shortcut, so that a second banner is refused even after a
        // complete summary.
        if (line == rt::BANNER_TITLE) {
            fail_at(index, "a second run's banner: one run's output at a time");
        }
        if (summary_read) {
            continue;  // whatever follows the summary, as long as it is not another run
        }
        if (line == rt::SUMMARY_TITLE || is_report_title(line)) {
            // index - 1 is valid because the banner has already been read, so at least its lines
            // come before.
            if (lines.all[index - 1] != SEPARATOR) {
                fail_at(index, quoted(line) + " without the separator above it");
            }
        }
        if (line == rt::SUMMARY_TITLE) {
            read_summary(lines, run.tests, title_lines);
            summary_read = true;
        } else if (is_report_title(line)) {
            title_lines.push_back(index);
            run.tests.push_back(read_report(lines));
        }
    }
    if (!summary_read) {
        throw NotARun("no summary (a line " + quoted(rt::SUMMARY_TITLE) +
                      "): the run did not finish");
    }
    return run;
}

}  // namespace

Result<ReportedRun> read_run_output(std::string_view text) {
    Lines lines{split_lines(text)};
    try {
        // Only NotARun is caught; any other exception, such as std::bad_alloc, passes to the
        // caller.
        return read_run(lines);
    } catch (const NotARun& not_a_run) {
        return Error{not_a_run.what(), {}};
    }
}

}  // namespace tps
