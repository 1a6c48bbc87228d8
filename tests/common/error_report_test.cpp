/*
 * Checks render_error_report against whole expected strings: a ReportCase pairs an Error with its
 * exact text, and the one parameterised test runs once for each case.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace tps {
namespace {

struct ReportCase {
    const char* label;
    Error error;
    const char* expected;
};

// Shown by the label; gtest would otherwise print the case as raw bytes, pointers included.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.label;
}

class ErrorReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReportTest, LaysOutMessageAndCauses) {
    EXPECT_EQ(render_error_report(GetParam().error), GetParam().expected);
}

// The cases cover each change of layout: no cause drops the "Caused by:" block, a single cause
// gets no number, and several count from 0. Eleven causes show the number right-aligned to five
// columns, so 9 follows four spaces and 10 only three. The labels become part of the test names,
// so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ErrorReportTest,
    ::testing::Values(
        ReportCase{"no_cause", Error{"client gone", {}}, "Error: client gone\n"},
        ReportCase{"one_cause", Error{"client gone", {"no TLS"}},
                   "Error: client gone\n\nCaused by:\n    no TLS\n"},
        ReportCase{"three_causes", Error{"client gone", {"a", "b", "c"}},
                   "Error: client gone\n\nCaused by:\n    0: a\n    1: b\n    2: c\n"},
        ReportCase{"eleven_causes",
                   Error{"m", {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"}},
                   "Error: m\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n"
                   "    5: c5\n    6: c6\n    7: c7\n    8: c8\n    9: c9\n   10: c10\n"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tps
