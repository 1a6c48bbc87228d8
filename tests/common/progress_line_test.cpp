// The progress line's text. What it does on a terminal is checked end to end, under a
// pseudo-terminal (tests/end_to_end/progress_test.cpp).
#include "common/progress_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tps {
namespace {

TEST(ProgressText, PhaseCountsAndElapsedTenthsOfASecond) {
    using std::chrono::milliseconds;
    struct Case {
        std::string phase;
        std::uint64_t done, total, failed;
        std::chrono::steady_clock::duration elapsed;
        std::string expected;
    };
    const Case cases[] = {
        {"Funding wallets", 0, 10, 0, milliseconds(0),
         "Funding wallets: 0/10 done, 0 failed, 0.0 s"},
        {"Warm-up", 7, 20, 2, milliseconds(12'340), "Warm-up: 7/20 done, 2 failed, 12.3 s"},
        // Rounded to the nearest tenth, as a clock shows it.
        {"Standard Transactions", 500, 500, 500, milliseconds(1'799'960),
         "Standard Transactions: 500/500 done, 500 failed, 1800.0 s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progress_text(c.phase, c.done, c.total, c.failed, c.elapsed), c.expected);
    }
}

}  // namespace
}  // namespace tps
