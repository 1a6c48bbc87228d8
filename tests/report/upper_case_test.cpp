#include "report/upper_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tps {
namespace {

struct UpperCase {
    std::string input;
    std::string expected;
};

TEST(ToUpperCase, FullUnicodeMapping) {
    const UpperCase cases[] = {
        {"Standard Transactions", "STANDARD TRANSACTIONS"},
        {"Privacy Mixing", "PRIVACY MIXING"},
        {"PaaS API Keys", "PAAS API KEYS"},
        {"", ""},
        // One letter may become two, so the text grows.
        {"ß", "SS"},
        {"Straße", "STRASSE"},
        {"ﬁle", "FILE"},
        {"café déjà vu", "CAFÉ DÉJÀ VU"},
        {"σοφία", "ΣΟΦΊΑ"},
        // Letters without a case and emoji pass through.
        {"测试 📊 42", "测试 📊 42"},
        // Not locale-dependent: no dotted capital I.
        {"i", "I"},
        // An embedded NUL is text like any other.
        {std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const UpperCase& c : cases) {
        EXPECT_EQ(to_upper_case(c.input), c.expected) << c.input;
    }
}

TEST(ToUpperCase, TextThatIsNotUtf8IsLeftAsItIs) {
    const std::string cases[] = {
        "\xff\xfe abc",
        "abc \xc3",        // cut inside a two-byte sequence
        "\xed\xa0\x80 x",  // an encoded surrogate
        "\xc0\xaf overlong",
    };
    for (const std::string& input : cases) {
        EXPECT_EQ(to_upper_case(input), input);
    }
}

}  // namespace
}  // namespace tps
