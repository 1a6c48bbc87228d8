// The minimums tps_report_json checks: how an argument reads, which minimum applies to which
// test, and what falls short.
#include "report/thresholds.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tps {
namespace {

TEST(ParseThreshold, ReadsAValueForEveryTestOrForOne) {
    struct Case {
        ThresholdFigure figure;
        std::string_view argument;
        std::optional<std::string> test;
        double minimum;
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
    };
    for (const Case& c : cases) {
        const auto threshold = parse_threshold(c.figure, c.argument);
        ASSERT_TRUE(threshold.ok()) << c.argument << ": " << threshold.error().message;
        EXPECT_EQ(threshold.value().figure, c.figure) << c.argument;
        EXPECT_EQ(threshold.value().test, c.test) << c.argument;
        EXPECT_EQ(threshold.value().minimum, c.minimum) << c.argument;
    }
}

TEST(ParseThreshold, RefusesWhatIsNotAMinimum) {
    struct Case {
        ThresholdFigure figure;
        std::string_view argument;
        std::string_view message;
    };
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
    };
    for (const Case& c : cases) {
        const auto threshold = parse_threshold(c.figure, c.argument);
        ASSERT_FALSE(threshold.ok()) << c.argument;
        EXPECT_NE(threshold.error().message.find(c.message), std::string::npos)
            << c.argument << ": " << threshold.error().message;
    }
}

ReportedTest reported(std::string name, double success_percent, double tps) {
    ReportedTest test;
    test.name = std::move(name);
    test.success_percent = success_percent;
    test.tps = tps;
    return test;
}

Threshold minimum(ThresholdFigure figure, std::string_view argument) {
    auto threshold = parse_threshold(figure, argument);
    EXPECT_TRUE(threshold.ok()) << argument;
    return threshold.ok() ? threshold.value() : Threshold{};
}

TEST(Shortfalls, NameEachFigureBelowTheMinimumThatApplies) {
    ReportedRun run;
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
    const Case cases[] = {
        {"no minimum, nothing short", {}, {}},
        {"a minimum for every test",
         {minimum(TPS, "1000")},
         {"Privacy Mixing: TPS 812.50 is below the minimum 1000",
          "PaaS API Keys: TPS NaN is below the minimum 1000"}},
        {"a figure equal to its minimum holds",
         {minimum(TPS, "Standard Transactions=5981.36"), minimum(TPS, "Privacy Mixing=812.5")},
         {}},
        {"the figure as printed decides: 99.9 is short of 99.95",
         {minimum(RATE, "99.95"), minimum(RATE, "PaaS API Keys=0")},
         {"Privacy Mixing: success rate 99.9% is below the minimum 99.95%"}},
        {"one test's minimum replaces the one for every test, for that test alone",
         {minimum(TPS, "Privacy Mixing=800"), minimum(TPS, "1000"),
          minimum(TPS, "PaaS API Keys=0")},
         {"PaaS API Keys: TPS NaN is below the minimum 0"}},
        {"a test's name in any case; the last minimum for it applies",
         {minimum(TPS, "STANDARD TRANSACTIONS=9000"), minimum(TPS, "standard transactions=10")},
         {}},
        {"both figures, in the order of the tests",
         {minimum(RATE, "100"), minimum(TPS, "Standard Transactions=6000")},
         {"Standard Transactions: TPS 5981.36 is below the minimum 6000",
          "Privacy Mixing: success rate 99.9% is below the minimum 100%",
          "PaaS API Keys: success rate 0.0% is below the minimum 100%"}},
    };
    for (const Case& c : cases) {
        const auto lines = shortfalls(run, c.thresholds);
        ASSERT_TRUE(lines.ok()) << c.what << ": " << lines.error().message;
        EXPECT_EQ(lines.value(), c.expected) << c.what;
    }
}

TEST(Shortfalls, AMinimumForATestTheRunDoesNotHaveIsAnError) {
    ReportedRun run;
    run.tests = {reported("Standard Transactions", 100.0, 1.0), reported("Privacy Mixing", 1, 1)};
    const auto lines = shortfalls(run, {parse_threshold(ThresholdFigure::tps, "Mixing=5").value()});
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().message,
              "no test named 'Mixing' in the report (its tests: Standard Transactions, Privacy "
              "Mixing)");
}

}  // namespace
}  // namespace tps
