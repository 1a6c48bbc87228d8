#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "node_api/json_writer.hpp"

namespace tps::json {
namespace {

std::string double_text(double value) {
    std::string out;
    append_double(out, value);
    return out;
}

TEST(JsonDouble, LayoutOfTheShortestDigits) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        // whole numbers below 10^16 keep ".0"
        {1.0, "1.0"},
        {64.0, "64.0"},
        {100.0, "100.0"},
        {-7.0, "-7.0"},
        {1e15, "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},  // 2^53
        {9999999999999998.0, "9999999999999998.0"},  // largest double below 10^16
        // from 10^16 on, exponent form even for whole numbers
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {1e21, "1e21"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        // fractions with digits before the point
        {12.5, "12.5"},
        {-2.5, "-2.5"},
        {1234567890123456.8, "1234567890123456.8"},
        {3.141592653589793, "3.141592653589793"},
        // small values written out down to 10^-5
        {0.001, "0.001"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {-0.00001, "-0.00001"},
        // below, exponent form
        {0.000001, "1e-6"},
        {0.0000099, "9.9e-6"},
        {1.5e-7, "1.5e-7"},
        {-1e-7, "-1e-7"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {5e-324, "5e-324"},
        // zeros keep their sign
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        // no JSON form: null
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(double_text(c.value), c.text);
    }
}

TEST(JsonDouble, AppendsToWhatIsThere) {
    std::string out = "[";
    append_double(out, 0.001);
    EXPECT_EQ(out, "[0.001");
}

// Significant digits of a decimal text: leading and trailing zeros (".0" included) and the
// exponent do not count.
std::size_t significant_digits(std::string_view text) {
    text = text.substr(0, text.find('e'));
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        return 0;
    }
    return digits.find_last_not_of('0') - first + 1;
}

void check_round_trip(double value) {
    const std::string text = double_text(value);
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    ASSERT_EQ(error, std::errc{}) << text;
    ASSERT_EQ(end, text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(parsed), std::bit_cast<std::uint64_t>(value))
        << text << " read back as " << parsed;

    std::array<char, 64> shortest{};
    // The scientific form without a precision carries exactly the shortest digits (the plain
    // form may print the exact value's digits for large whole numbers).
    const auto written = std::to_chars(shortest.data(), shortest.data() + shortest.size(), value,
                                       std::chars_format::scientific);
    ASSERT_EQ(significant_digits(text),
              significant_digits(std::string_view(shortest.data(), written.ptr)))
        << text;

    // Plain decimals exactly for 10^-5 <= |x| < 10^16, and ".0" exactly on whole numbers.
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16);
    ASSERT_EQ(text.find('e') == std::string::npos, plain) << text;
    if (plain) {
        const bool whole = std::trunc(value) == value;
        ASSERT_EQ(text.ends_with(".0"), whole) << text;
    }
}

TEST(JsonDouble, RepeatedAndAlternatingValuesKeepTheirOwnText) {
    // The text of the last value is reused while the value stays: a value that differs only
    // in its sign, or not at all, must still get its own.
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.001, "0.001"},
        {0.001, "0.001"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e16, "1e16"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {-1e15, "-1000000000000000.0"},
        {0.001, "0.001"},
        {std::nan(""), "null"},
        {0.001, "0.001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(double_text(c.value), c.text);
    }
}

TEST(JsonDouble, RandomBitPatternsReadBackWithTheShortestDigits) {
    std::mt19937_64 random(20250105);  // fixed seed: a failure can be replayed
    int checked = 0;
    while (checked < 200'000) {
        const double value = std::bit_cast<double>(random());
        if (!std::isfinite(value)) {
            continue;
        }
        ++checked;
        ASSERT_NO_FATAL_FAILURE(check_round_trip(value));
    }
}

TEST(JsonDouble, RandomValuesAroundTheLayoutBoundariesReadBack) {
    // Random bit patterns rarely land between 10^-7 and 10^18, where the four layouts meet.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-7, 18);
    std::uniform_int_distribution<int> shift(0, 63);
    for (int i = 0; i < 100'000; ++i) {
        const double scaled = mantissa(random) * std::pow(10.0, exponent(random));
        ASSERT_NO_FATAL_FAILURE(check_round_trip(i % 2 == 0 ? scaled : -scaled));
        ASSERT_NO_FATAL_FAILURE(check_round_trip(static_cast<double>(random() >> shift(random))));
    }
}

TEST(JsonString, Escapes) {
    struct Case {
        std::string text;
        const char* json;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"free", R"("free")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
        // unchanged: space, solidus, DEL and UTF-8 sequences
        {" /\x7f", "\" /\x7f\""},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x9a\x80",
         "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x9a\x80\""},
        {"2025-01-05T09:03:07.120+00:00", R"("2025-01-05T09:03:07.120+00:00")"},
        // plain runs copied whole around escapes: first, last, side by side, alone
        {"\"abc", R"("\"abc")"},
        {"abc\\", R"("abc\\")"},
        {"ab\"\"cd", R"("ab\"\"cd")"},
        {"\n", R"("\n")"},
        {"a\tb\\c\x01"
         "d\"",
         R"("a\tb\\c\u0001d\"")"},
        {"2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9",
         R"("2d9e1c9c7a33746dafe611b6d1651e9bba4f72e9")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string out;
        append_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

TEST(JsonInteger, DigitsOnly) {
    struct Case {
        std::uint64_t value;
        const char* text;
    };
    const Case cases[] = {{0, "0"}, {64, "64"}, {18446744073709551615ULL, "18446744073709551615"}};
    for (const auto& c : cases) {
        std::string out;
        append_unsigned(out, c.value);
        EXPECT_EQ(out, c.text);
    }

    std::string present;
    append_optional_unsigned(present, 90U);
    EXPECT_EQ(present, "90");
    std::string largest;
    append_optional_unsigned(largest, 4294967295U);
    EXPECT_EQ(largest, "4294967295");
    std::string absent;
    append_optional_unsigned(absent, std::nullopt);
    EXPECT_EQ(absent, "null");
}

}  // namespace
}  // namespace tps::json
