#include "report/number_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tps {
namespace {

struct FixedCase {
    double value;
    int places;
    const char* expected;
};

TEST(FormatFixed, RoundsTheExactValueHalfToEven) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    const FixedCase cases[] = {
        // Exact binary halves go to the even digit.
        {1.125, 2, "1.12"},
        {0.375, 2, "0.38"},
        {0.25, 1, "0.2"},
        {0.75, 1, "0.8"},
        // 2.675 is stored just below the half, so it rounds down whatever the rule.
        {2.675, 2, "2.67"},
        // Trailing zeros are kept to the requested width; no exponent.
        {2.5, 2, "2.50"},
        {0.0, 2, "0.00"},
        {0.0, 1, "0.0"},
        {100.0, 1, "100.0"},
        {199.999, 2, "200.00"},
        {1e21, 2, "1000000000000000000000.00"},
        {1e-7, 2, "0.00"},
        // Percentages as the report shows them.
        {99.6, 1, "99.6"},
        {0.4, 1, "0.4"},
        {66.66666666666666, 1, "66.7"},
        {33.33333333333333, 1, "33.3"},
        // Values with no digits.
        {std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), 1, "NaN"},
        {INF, 2, "inf"},
        {-INF, 2, "-inf"},
    };
    for (const FixedCase& c : cases) {
        EXPECT_EQ(format_fixed(c.value, c.places), c.expected)
            << "value " << c.value << ", places " << c.places;
    }
}

TEST(FormatFixed, LargestDoubleIsWrittenInFull) {
    const std::string text = format_fixed(std::numeric_limits<double>::max(), 2);
    EXPECT_EQ(text.size(), 309U + 3U);
    EXPECT_EQ(text.substr(0, 5), "17976");
    EXPECT_EQ(text.substr(text.size() - 3), ".00");
}

TEST(FormatUnsigned, WritesPlainDecimalDigits) {
    EXPECT_EQ(format_unsigned(0U), "0");
    EXPECT_EQ(format_unsigned(7U), "7");
    EXPECT_EQ(format_unsigned(1000U), "1000");
    EXPECT_EQ(format_unsigned(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    // Just past 64 bits, and the largest 128-bit value.
    EXPECT_EQ(
        format_unsigned(static_cast<WholeMillis>(std::numeric_limits<std::uint64_t>::max()) + 1U),
        "18446744073709551616");
    EXPECT_EQ(format_unsigned(~WholeMillis{0}), "340282366920938463463374607431768211455");
}

}  // namespace
}  // namespace tps
