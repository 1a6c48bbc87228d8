// Reading a run's output back: texts made by the program's own printers (banner, reports,
// summary) read back figure for figure, and texts that are not one whole run's output
// refused with the line and what was wrong there.
#include "report/run_output_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "printed_run.hpp"
#include "report/number_format.hpp"
#include "report/report_text.hpp"
#include "report/statistics.hpp"
#include "results_builder.hpp"
#include "run_parameters.hpp"

namespace tps {
namespace {

using test::ms;
using test::results_record;

// NaN compares unequal even to itself, so figures that may be NaN are compared through shown() and
// not directly.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();
// Has no time zone: the banner text gets it appended and the reader gives the date back without
// it, so this one constant serves both sides.
constexpr std::string_view DATE = "2026-12-16 03:38:01";

// Fixes the date, so every text made through here has the same banner; expect_read_back relies on
// that when it checks the date.
std::string printed_run(const std::vector<BenchmarkResults>& all_results) {
    return test::printed_run(all_results, DATE);
}

// The figure as the report shows it, for comparing what was printed with what was read.
std::string shown(double value, int places) {
    // Printing rounds, so the double read back need not equal the one printed: 2.675 is written as
    // 2.67 and comes back as 2.67. Formatting both to the same number of places makes them equal
    // again, and lets NaN match NaN.
    return format_fixed(value, places);
}

// Checks the run against the records it was printed from, in the same order. A failed ASSERT
// leaves only this function and not the calling test, so a caller's loop goes on with its next
// case.
void expect_read_back(const std::vector<BenchmarkResults>& all_results, const ReportedRun& run) {
    namespace rt = report_text;
    // The banner is rendered from the date alone, so the address and the limit read from it must
    // be the program's own constants.
    EXPECT_EQ(run.address, API_BASE_URL);
    EXPECT_EQ(run.max_concurrent, MAX_CONCURRENT);
    EXPECT_EQ(run.date, DATE);
    // Has to stop on a mismatch, since the loop indexes run.tests by the position in all_results.
    ASSERT_EQ(run.tests.size(), all_results.size());
    for (std::size_t i = 0; i < all_results.size(); ++i) {
        const BenchmarkResults& printed = all_results[i];
        const ReportedTest& read = run.tests[i];
        SCOPED_TRACE(printed.test_name);
        EXPECT_EQ(read.name, printed.test_name);
        EXPECT_EQ(read.total_transactions, printed.total_transactions);
        EXPECT_EQ(read.successful, printed.successful);
        EXPECT_EQ(read.failed, printed.failed);
        EXPECT_EQ(shown(read.success_percent, rt::PERCENT_PLACES),
                  shown(success_percentage(printed), rt::PERCENT_PLACES));
        EXPECT_EQ(shown(read.failure_percent, rt::PERCENT_PLACES),
                  shown(failure_percentage(printed), rt::PERCENT_PLACES));
        EXPECT_EQ(shown(read.total_time_s, rt::SECONDS_PLACES),
                  shown(seconds_of(printed.total_duration), rt::SECONDS_PLACES));
        EXPECT_EQ(shown(read.tps, rt::TPS_PLACES), shown(printed.tps, rt::TPS_PLACES));
        // Stops if just one side has latencies, because read.latency is dereferenced below without
        // another check. When both are absent there is nothing more to compare.
        ASSERT_EQ(read.latency.has_value(), printed.latency.has_value());
        if (const auto& latency = printed.latency) {
            EXPECT_EQ(shown(read.latency->average_ms, rt::AVERAGE_PLACES),
                      shown(latency->average_ms, rt::AVERAGE_PLACES));
            // WholeMillis has 128 bits, so widening the figure that was read loses nothing, and
            // the braces would not compile if the conversion narrowed.
            EXPECT_EQ(WholeMillis{read.latency->median_ms}, whole_millis(latency->median));
            EXPECT_EQ(WholeMillis{read.latency->min_ms}, whole_millis(latency->min));
            EXPECT_EQ(WholeMillis{read.latency->max_ms}, whole_millis(latency->max));
            EXPECT_EQ(WholeMillis{read.latency->p95_ms}, whole_millis(latency->p95));
            EXPECT_EQ(WholeMillis{read.latency->p99_ms}, whole_millis(latency->p99));
        }
    }
}

// The three tests of a run against a node that answers everything, with uneven latencies.
std::vector<BenchmarkResults> a_whole_run() {
    // The refusal table replaces exact pieces of this run's text, so a figure changed here has to
    // be changed there too. In the first test 4 of 5 give 80.0%, and the sorted latencies 2, 10,
    // 26, 62 give a P50 of 26 (index 2) and a P95 and P99 of 62. TPS is stored as given and does
    // not follow from these small counts.
    return {
        results_record("Standard Transactions", 4, 1, Duration{0, 83'594'000}, 5981.36,
                       {ms(26, 999'999), ms(10), ms(2, 500'000), ms(62)}),
        results_record("Privacy Mixing", 3, 0, Duration{0, 18'826'000}, 10623.85,
                       {ms(16), ms(11, 1), ms(18)}),
        results_record("PaaS API Keys", 1, 0, Duration{0, 5'572'000}, 17947.64, {ms(4)}),
    };
}

// The largest whole-millisecond figure the reader takes: 2^64 - 1 ms.
constexpr Duration LONGEST_READABLE{std::numeric_limits<std::uint64_t>::max() / 1000, 615'000'000};

TEST(RunOutputReader, ReadsBackEveryFigureThePrintersWrite) {
    struct Case {
        std::string_view what;
        std::vector<BenchmarkResults> all_results;
    };
    // LONGEST_READABLE is 18446744073709551 s and 615 ms, together 18446744073709551615 ms, the
    // last value that fits 64 bits; the refusal table tries the next one. The case without tests
    // shows that a banner and a summary are enough for a run. Report headings are in upper case,
    // so a name's original case cannot be recovered from its heading alone.
    const Case cases[] = {
        {"a whole run", a_whole_run()},
        {"tests where nothing succeeded have no latency rows",
         {results_record("Standard Transactions", 0, 500, Duration{1, 250'000'000}, 0.0),
          results_record("Privacy Mixing", 2, 198, Duration{60, 1}, 0.03, {ms(59'999), ms(7)}),
          results_record("PaaS API Keys", 0, 100, Duration{0, 4'000'000}, 0.0)}},
        {"no transactions print NaN",
         {results_record("Standard Transactions", 0, 0, Duration{}, NOT_A_NUMBER)}},
        {"a burst of no time is infinitely fast",
         {results_record("Privacy Mixing", 1, 0, Duration{}, INFINITE, {ms(0)})}},
        {"shares and times that round",
         {results_record("Standard Transactions", 1, 2, Duration{0, 5'000'000}, 2.675,
                         {ms(1, 999'999)}),
          results_record("Privacy Mixing", 2, 1, Duration{0, 994'999'999}, 1.0 / 3.0,
                         {ms(1), ms(2)})}},
        {"figures far beyond a real run",
         {results_record("Standard Transactions", std::numeric_limits<std::uint32_t>::max(), 0,
                         LONGEST_READABLE, 1e300, {LONGEST_READABLE, ms(0)})}},
        {"names in any case, and beyond ASCII",
         {results_record("standard transactions", 1, 0, Duration{1, 0}, 1.0, {ms(3)}),
          results_record("Ünïcode Tëst", 1, 0, Duration{1, 0}, 1.0, {ms(3)})}},
        {"no tests at all", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = read_run_output(printed_run(c.all_results));
        // Checked first because value() is used on the next line; a failure ends the test and
        // shows the reader's own message.
        ASSERT_TRUE(run.ok()) << run.error().message;
        expect_read_back(c.all_results, run.value());
    }
}

// The text with every line end written as CR LF.
std::string with_crlf_line_ends(std::string_view text) {
    std::string out;
    // Expects plain LF: a line end that is already CR LF would come out as CR CR LF.
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

TEST(RunOutputReader, PassesOverWhatSurroundsTheBlocks) {
    const std::vector<BenchmarkResults> all_results = a_whole_run();
    // The lines before the banner and after the summary belong to no block, and the reader has to
    // skip them without an error.
    const std::string text =
        "$ tps_benchmark\n" + printed_run(all_results) + "\n(the shell's next prompt)\n";
    const auto run = read_run_output(text);
    ASSERT_TRUE(run.ok()) << run.error().message;
    expect_read_back(all_results, run.value());

    // With CR LF line ends, as a terminal's transcript has them; and with LF and CR LF mixed.
    EXPECT_TRUE(read_run_output(with_crlf_line_ends(text)).ok());
    const std::string printed = printed_run(all_results);
    // The test line and the summary write the name as stored, so the upper case form finds the
    // second report's heading. The split falls below that heading's upper separator: everything
    // before it keeps LF, while the heading, the rest of the reports and the summary get CR LF.
    const std::size_t half = printed.find("📊 PRIVACY");
    const auto mixed =
        read_run_output(printed.substr(0, half) + with_crlf_line_ends(printed.substr(half)));
    ASSERT_TRUE(mixed.ok()) << mixed.error().message;
    expect_read_back(all_results, mixed.value());

    // Without the last line end, as a file cut by an editor might be.
    std::string without_last_end = printed_run(all_results);
    // The printed text ends with a line end, so this removes one LF and no figure.
    without_last_end.pop_back();
    EXPECT_TRUE(read_run_output(without_last_end).ok());
}

// A real run kept by script(1) on a terminal: CR LF line ends, the progress line drawn and
// erased on lines between the blocks, the transcript's own first and last lines.
TEST(RunOutputReader, ReadsATerminalTranscript) {
    const std::string path =
        std::string(TPS_SOURCE_DIR) + "/tests/report/data/terminal_transcript.txt";
    // Binary mode keeps CR LF as stored; text mode turns it into LF on some platforms.
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    // These two checks make sure the file still holds what the test is about: CR LF line ends, and
    // a carriage return followed by the erase-line sequence. A copy with converted line ends fails
    // here instead of passing without exercising them.
    ASSERT_NE(text.find("\r\n"), std::string::npos);
    ASSERT_NE(text.find("\r\033[K"), std::string::npos);
    const auto run = read_run_output(text);
    ASSERT_TRUE(run.ok()) << run.error().message;
    // The date is the recorded run's own, so expect_read_back, which wants DATE, cannot be used
    // here.
    EXPECT_EQ(run.value().date, "2026-12-18 00:48:27");
    ASSERT_EQ(run.value().tests.size(), 3U);
    const ReportedTest& first = run.value().tests[0];
    EXPECT_EQ(first.name, "Standard Transactions");
    EXPECT_EQ(first.successful, 500U);
    EXPECT_EQ(shown(first.tps, report_text::TPS_PLACES), "9238.37");
    ASSERT_TRUE(first.latency.has_value());
    EXPECT_EQ(first.latency->p99_ms, 53U);
    EXPECT_EQ(run.value().tests[2].name, "PaaS API Keys");
}

// Whatever the line a run's output is cut after, it is never taken for a whole run.
TEST(RunOutputReader, NoOutputCutShortIsARun) {
    const std::string text = printed_run(a_whole_run());
    // Visits each line end except the last, where end + 1 equals the size and the text would be
    // the whole run. The text must end with LF: otherwise find would return npos, npos + 1 would
    // wrap to 0 and the scan would start over.
    for (std::size_t end = text.find('\n'); end + 1 < text.size(); end = text.find('\n', end + 1)) {
        // The length end + 1 keeps the LF, so the text is cut between lines and not inside one.
        const auto run = read_run_output(std::string_view(text).substr(0, end + 1));
        EXPECT_FALSE(run.ok()) << "cut after byte " << end + 1;
    }
}

// Replaces the first `from` in `text` with `to`.
std::string changed(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A missing piece has been reported above; returning the text unchanged avoids calling replace
    // with npos, which would throw.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(RunOutputReader, RefusesWhatIsNotOneWholeRun) {
    const std::string run = printed_run(a_whole_run());
    // The number of line ends is also the number of the run's last line, from which the second
    // banner's line is worked out.
    const auto lines_of_run = std::count(run.begin(), run.end(), '\n');
    struct Case {
        std::string text;
        std::string message;  // a part of the error's message
    };
    // Only the first match is replaced, so a piece must be specific enough to pick its block: "⚡
    // Actual TPS: 5981.36" is the report's, the indented "TPS: 5981.36" on its own line the
    // summary's. Changing one of the two makes them disagree. 05 and 5.98136e3 have the right
    // value but not the printed form. 18446744073709551616 is 2^64, one too large. With 2 failed,
    // the counts give 4 + 2 = 6 against a total of 5.
    const Case cases[] = {
        {"", "no banner"},
        {"Error: the HTTP client could not be built\n", "no banner"},
        {render_banner(std::string(DATE) + " UTC"), "no summary"},
        // The second banner's title is the third line after the first run's last.
        {run + run, "line " + std::to_string(lines_of_run + 3) + ": a second run's banner"},
        {changed(run, "📈 Total Transactions: 5\n", "📈 Total Transactions: 05\n"),
         "line 17: \"05\" is not a whole number"},
        {changed(run, "✅ Successful: 4 (80.0%)", "✅ Successful: 4 (80%)"),
         "\"80\" is not a number with 1 digits after the point"},
        {changed(run, "✅ Successful: 4 (80.0%)", "✅ Successful: 4"),
         "\"4\" is not a count followed by its share"},
        {changed(run, "❌ Failed: 1 (20.0%)", "❌ Failed: 2 (20.0%)"), "do not add up to the total"},
        {changed(run, "⚡ Actual TPS: 5981.36", "⚡ Actual TPS: 5981.4"),
         "\"5981.4\" is not a number with 2 digits after the point"},
        {changed(run, "⚡ Actual TPS: 5981.36", "⚡ Actual TPS: 5.98136e3"), "is not a number"},
        {changed(run, "  • Max: 62ms", "  • Max: 18446744073709551616ms"),
         "\"18446744073709551616\" does not fit 64 bits"},
        {changed(run, "  • Max: 62ms", "  • Max: 62 ms"), "\"62 \" is not a whole number"},
        {changed(run, "  • P95: 62ms\n", ""),
         "line 29: expected \"  • P95: MILLISECONDSms\", found \"  • P99: 62ms\""},
        {changed(run, "🕐 Latency Statistics:", "Latency Statistics:"),
         "expected \"🕐 Latency Statistics:\""},
        {changed(run, "📅 Date: 2026-12-16 03:38:01 UTC", "📅 Date: 16.12.2026 03:38:01 UTC"),
         "is not a date"},
        {changed(run, "📅 Date: 2026-12-16 03:38:01 UTC", "📅 Date: 2026-12-16 03:38:01"),
         "expected \"📅 Date: DATE UTC\""},
        {changed(run, "\n  TPS: 5981.36\n", "\n  TPS: 5981.37\n"),
         "the summary's TPS of \"Standard Transactions\" is not its report's"},
        {changed(run, "  Success Rate: 80.0%", "  Success Rate: 81.0%"),
         "the summary's success rate"},
        {changed(run, "  Latency P50: 26ms, P99: 62ms", "  Latency P50: 26ms, P99: 61ms"),
         "the summary's P50 or P99"},
        {changed(run, "  Latency P50: 26ms, P99: 62ms\n", ""), "no latency figures"},
        {changed(run, "\nPrivacy Mixing\n", "\nPrivacy Mixers\n"),
         "the summary's test \"Privacy Mixers\" is not the report"},
        {changed(run,
                 "\nPaaS API Keys\n  TPS: 17947.64\n  Success Rate: 100.0%\n"
                 "  Latency P50: 4ms, P99: 4ms\n",
                 ""),
         "the summary names 2 tests, but 3 reports came before it"},
        {changed(run, "✅ Benchmark Complete!", "✅ Benchmark Finished!"),
         "expected \"✅ Benchmark Complete!\""},
        {changed(run,
                 "\n==============================================================================="
                 "=\n📊 "
                 "PRIVACY",
                 "\n📊 PRIVACY"),
         "without the separator above it"},
    };
    for (const Case& c : cases) {
        const auto read = read_run_output(c.text);
        // Stops if the text was accepted, because error() is read next. A message that differs is
        // only recorded, so the later cases still run.
        ASSERT_FALSE(read.ok()) << "read as a run, but expected: " << c.message;
        EXPECT_NE(read.error().message.find(c.message), std::string::npos)
            << "message: " << read.error().message << "\nexpected a part: " << c.message;
    }
}

}  // namespace
}  // namespace tps
