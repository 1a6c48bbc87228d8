#include "report/upper_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tps {
namespace {

struct UpperCase {
    std::string input;
    std::string expected;
};

TEST(ToUpperCase, TheNamesItPrintsAndTextAroundThem) {
    const UpperCase cases[] = {
        // The three names the program prints.
        {"Standard Transactions", "STANDARD TRANSACTIONS"},
        {"Privacy Mixing", "PRIVACY MIXING"},
        {"PaaS API Keys", "PAAS API KEYS"},
        {"", ""},
        // Text outside ASCII stays as it came, byte for byte, never half-converted.
        {"café", "CAFé"},
        {"Straße", "STRAßE"},
        {"📊 report 42", "📊 REPORT 42"},
        {"\xff\xfe abc \xc3", "\xff\xfe ABC \xc3"},
        // An embedded NUL is text like any other.
        {std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const UpperCase& c : cases) {
        EXPECT_EQ(to_upper_case(c.input), c.expected) << c.input;
    }
}

TEST(ToUpperCase, OnlyTheLettersAToZChangeAmongAllBytes) {
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const bool lower = value >= 'a' && value <= 'z';
        const char expected = lower ? static_cast<char>(value - 'a' + 'A') : byte;
        EXPECT_EQ(to_upper_case(std::string(1, byte)), std::string(1, expected))
            << "byte " << value;
    }
}

}  // namespace
}  // namespace tps
