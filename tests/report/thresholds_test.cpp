// The limits tps_report_json checks (minimums of success rate and TPS, maximums of latency):
// how an argument reads, which limit applies to which test, and what misses it.
#include "report/thresholds.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tps {
namespace {

// Arguments have the form "limit" or "test=limit". A plain limit leaves the test empty, which is
// how the later checks know that it applies to every test.
TEST(ParseThreshold, ReadsAValueForEveryTestOrForOne) {
    struct Case {
        ThresholdFigure figure;
        std::string_view argument;
        // Empty means every test; it is not the same as a test whose name is an empty string,
        // which the parser refuses.
        std::optional<std::string> test;
        double limit;
    };
    const Case cases[] = {
        {ThresholdFigure::tps, "1000", std::nullopt, 1000.0},
        {ThresholdFigure::tps, "0", std::nullopt, 0.0},
        {ThresholdFigure::tps, "2500.5", std::nullopt, 2500.5},
        {ThresholdFigure::tps, "Standard Transactions=1000", "Standard Transactions", 1000.0},
        // The last "=" splits, so a name may hold one.
        {ThresholdFigure::tps, "a=b=7", "a=b", 7.0},
        {ThresholdFigure::success_rate, "99.5", std::nullopt, 99.5},
        {ThresholdFigure::success_rate, "100", std::nullopt, 100.0},
        {ThresholdFigure::success_rate, "PaaS API Keys=90", "PaaS API Keys", 90.0},
        // Above 100 is a throughput, not a share.
        {ThresholdFigure::tps, "150", std::nullopt, 150.0},
        // Latency maximums take the same forms, in milliseconds.
        {ThresholdFigure::p99, "50", std::nullopt, 50.0},
        {ThresholdFigure::median, "Privacy Mixing=12.5", "Privacy Mixing", 12.5},
        {ThresholdFigure::p95, "0", std::nullopt, 0.0},
        {ThresholdFigure::p99, "1000", std::nullopt, 1000.0},
    };
    for (const Case& c : cases) {
        const auto threshold = parse_threshold(c.figure, c.argument);
        // ASSERT stops here on a refused argument, because the lines below call value(), which
        // needs a successful parse.
        ASSERT_TRUE(threshold.ok()) << c.argument << ": " << threshold.error().message;
        EXPECT_EQ(threshold.value().figure, c.figure) << c.argument;
        EXPECT_EQ(threshold.value().test, c.test) << c.argument;
        EXPECT_EQ(threshold.value().limit, c.limit) << c.argument;
    }
}

// Latency maximums are refused on the same grounds as minimums: a limit is plain digits with an
// optional fraction, never negative, without sign, exponent, unit or surrounding space.
TEST(ParseThreshold, RefusesWhatIsNotAMinimum) {
    struct Case {
        ThresholdFigure figure;
        std::string_view argument;
        std::string_view message;
    };
    // The quoted text in a message is the part after "=", so "Standard Transactions=" complains
    // about ''. An empty name, as in "=1000", is an error of its own and does not fall back to a
    // limit for every test.
    const Case cases[] = {
        {ThresholdFigure::tps, "", "'' is not a number of at least 0"},
        {ThresholdFigure::tps, "fast", "'fast' is not a number"},
        {ThresholdFigure::tps, "-1", "'-1' is not a number of at least 0"},
        {ThresholdFigure::tps, "+5", "'+5' is not a number"},
        {ThresholdFigure::tps, "1e3", "'1e3' is not a number"},
        {ThresholdFigure::tps, "1000 ", "'1000 ' is not a number"},
        {ThresholdFigure::tps, "Standard Transactions=", "'' is not a number"},
        {ThresholdFigure::tps, "=1000", "names no test before '='"},
        {ThresholdFigure::success_rate, "100.1", "'100.1' is more than 100 percent"},
        {ThresholdFigure::success_rate, "99%", "'99%' is not a number"},
        {ThresholdFigure::p99, "50ms", "'50ms' is not a number"},
        {ThresholdFigure::p95, "-5", "'-5' is not a number of at least 0"},
        {ThresholdFigure::median, "=5", "names no test before '='"},
    };
    for (const Case& c : cases) {
        const auto threshold = parse_threshold(c.figure, c.argument);
        ASSERT_FALSE(threshold.ok()) << c.argument;
        // The expected text need only occur in the message. "'fast' is not a number" therefore
        // also matches a longer message that goes on with "of at least 0".
        EXPECT_NE(threshold.error().message.find(c.message), std::string::npos)
            << c.argument << ": " << threshold.error().message;
    }
}

// Builds one test of a report as the checks see it. Leaving out the latency gives a test without
// latency rows, which is what a test with no successful request looks like.
ReportedTest reported(std::string name, double success_percent, double tps,
                      std::optional<ReportedLatency> latency = std::nullopt) {
    ReportedTest test;
    test.name = std::move(name);
    test.success_percent = success_percent;
    test.tps = tps;
    test.latency = latency;
    return test;
}

// Latency figures with the given median, P95 and P99 (the others play no part).
ReportedLatency latency(std::uint64_t median, std::uint64_t p95, std::uint64_t p99) {
    ReportedLatency figures;
    figures.median_ms = median;
    figures.p95_ms = p95;
    figures.p99_ms = p99;
    return figures;
}

// The limit an option's argument gives (a minimum or a maximum, by the figure).
Threshold limit(ThresholdFigure figure, std::string_view argument) {
    // A bad argument is a mistake in the test table itself. EXPECT is used because ASSERT can only
    // return from a void function, so the failure is recorded and a default Threshold is returned
    // instead of calling value() on an error.
    auto threshold = parse_threshold(figure, argument);
    EXPECT_TRUE(threshold.ok()) << argument;
    return threshold.ok() ? threshold.value() : Threshold{};
}

// Runs one fixed report against several sets of minimums. The expected lines are compared as a
// whole vector, so a missing line, an extra one or a different order fails.
TEST(Shortfalls, NameEachFigureBelowTheMinimumThatApplies) {
    ReportedRun run;
    // The values sit close to the limits on purpose: 99.9 against 99.95, 812.5 against 800 and
    // 1000, and a NaN throughput that no minimum can be met by.
    run.tests = {
        reported("Standard Transactions", 100.0, 5981.36),
        reported("Privacy Mixing", 99.9, 812.5),
        reported("PaaS API Keys", 0.0, std::numeric_limits<double>::quiet_NaN()),
    };
    constexpr auto RATE = ThresholdFigure::success_rate;
    constexpr auto TPS = ThresholdFigure::tps;
    struct Case {
        std::string_view what;
        std::vector<Threshold> thresholds;
        std::vector<std::string> expected;
    };
    // With 800 for Privacy Mixing and 1000 for every test, 812.5 passes because its own limit
    // replaces the general one, although the general one comes later in the list. NaN misses even
    // a minimum of 0, so the check has to ask whether the figure reaches the limit; asking whether
    // it is below would be false for NaN and let it through.
    const Case cases[] = {
        {"no minimum, nothing short", {}, {}},
        {"a minimum for every test",
         {limit(TPS, "1000")},
         {"Privacy Mixing: TPS 812.50 is below the minimum 1000",
          "PaaS API Keys: TPS NaN is below the minimum 1000"}},
        {"a figure equal to its minimum holds",
         {limit(TPS, "Standard Transactions=5981.36"), limit(TPS, "Privacy Mixing=812.5")},
         {}},
        {"the figure as printed decides: 99.9 is short of 99.95",
         {limit(RATE, "99.95"), limit(RATE, "PaaS API Keys=0")},
         {"Privacy Mixing: success rate 99.9% is below the minimum 99.95%"}},
        {"one test's minimum replaces the one for every test, for that test alone",
         {limit(TPS, "Privacy Mixing=800"), limit(TPS, "1000"), limit(TPS, "PaaS API Keys=0")},
         {"PaaS API Keys: TPS NaN is below the minimum 0"}},
        {"a test's name in any case; the last minimum for it applies",
         {limit(TPS, "STANDARD TRANSACTIONS=9000"), limit(TPS, "standard transactions=10")},
         {}},
        {"both figures, in the order of the tests",
         {limit(RATE, "100"), limit(TPS, "Standard Transactions=6000")},
         {"Standard Transactions: TPS 5981.36 is below the minimum 6000",
          "Privacy Mixing: success rate 99.9% is below the minimum 100%",
          "PaaS API Keys: success rate 0.0% is below the minimum 100%"}},
    };
    for (const Case& c : cases) {
        // The names in the limits are looked up in the run, which can fail, so the result is
        // tested before its lines are read.
        const auto lines = shortfalls(run, c.thresholds);
        ASSERT_TRUE(lines.ok()) << c.what << ": " << lines.error().message;
        EXPECT_EQ(lines.value(), c.expected) << c.what;
    }
}

// For latency the comparison turns round: a figure above its limit is reported. A test without
// figures is reported too, so a run in which nothing succeeded cannot pass a latency limit.
TEST(Shortfalls, NameEachLatencyAboveTheMaximumThatApplies) {
    ReportedRun run;
    // The three figures of a test differ by as little as 1 ms, as with 61 and 62, so a check that
    // read the wrong percentile would show in the equality cases.
    run.tests = {
        reported("Standard Transactions", 100.0, 5981.36, latency(10, 61, 62)),
        reported("Privacy Mixing", 100.0, 10623.85, latency(16, 17, 17)),
        // Nothing succeeded, so the report has no latency rows.
        reported("PaaS API Keys", 0.0, 0.0),
    };
    constexpr auto MEDIAN = ThresholdFigure::median;
    constexpr auto P95 = ThresholdFigure::p95;
    constexpr auto P99 = ThresholdFigure::p99;
    struct Case {
        std::string_view what;
        std::vector<Threshold> thresholds;
        std::vector<std::string> expected;
    };
    // Figures are whole milliseconds but limits may have a fraction: 62 is over 61.9, and 62
    // against 62 holds. In the replacement case, P95 61 passes under its own limit of 70 although
    // the general limit is 20, and Privacy Mixing's 17 passes under 20.
    const Case cases[] = {
        {"a figure equal to its maximum holds",
         {limit(P99, "Standard Transactions=62"), limit(P95, "Privacy Mixing=17")},
         {}},
        {"one millisecond over is over; a fraction of one is between whole figures",
         {limit(P99, "Standard Transactions=61.9"), limit(MEDIAN, "Privacy Mixing=15")},
         {"Standard Transactions: P99 62ms is above the maximum 61.9ms",
          "Privacy Mixing: median 16ms is above the maximum 15ms"}},
        {"a test without latency figures misses any maximum",
         {limit(P99, "1000")},
         {"PaaS API Keys: P99 is missing (no request succeeded), so it does not meet the "
          "maximum 1000ms"}},
        {"one test's maximum replaces the one for every test, for that test alone",
         {limit(P95, "20"), limit(P95, "standard transactions=70"), limit(P95, "PaaS API Keys=5")},
         {"PaaS API Keys: P95 is missing (no request succeeded), so it does not meet the "
          "maximum 5ms"}},
        {"each figure in its order, minimums and maximums together",
         {limit(P99, "Standard Transactions=50"), limit(MEDIAN, "Standard Transactions=5"),
          limit(ThresholdFigure::tps, "Standard Transactions=6000")},
         {"Standard Transactions: TPS 5981.36 is below the minimum 6000",
          "Standard Transactions: median 10ms is above the maximum 5ms",
          "Standard Transactions: P99 62ms is above the maximum 50ms"}},
    };
    for (const Case& c : cases) {
        // In the last case the limits are given as P99, median, TPS but come back as TPS, median,
        // P99: within a test the order follows the figures, not the arguments.
        const auto lines = shortfalls(run, c.thresholds);
        ASSERT_TRUE(lines.ok()) << c.what << ": " << lines.error().message;
        EXPECT_EQ(lines.value(), c.expected) << c.what;
    }
}

// A misspelt name must not pass silently as a limit that applies to nothing, so the whole check
// fails instead of returning an empty list.
TEST(Shortfalls, AMinimumForATestTheRunDoesNotHaveIsAnError) {
    ReportedRun run;
    run.tests = {reported("Standard Transactions", 100.0, 1.0), reported("Privacy Mixing", 1, 1)};
    // "Mixing" is part of "Privacy Mixing", so this also shows that a name has to match in full;
    // only its letter case may differ.
    const auto lines = shortfalls(run, {parse_threshold(ThresholdFigure::tps, "Mixing=5").value()});
    ASSERT_FALSE(lines.ok());
    // The message lists the names the run does have, in the run's order, so that the right one can
    // be copied from it.
    EXPECT_EQ(lines.error().message,
              "no test named 'Mixing' in the report (its tests: Standard Transactions, Privacy "
              "Mixing)");
}

}  // namespace
}  // namespace tps
