/*
 * Checks the banner text byte for byte against a fixed date string, and separately how a clock
 * instant becomes such a string.
 */
#include "run/banner.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tps {
namespace {

TEST(BannerTest, SevenRowsByteForByte) {
    const std::string separator(80, '=');
    const std::string expected = "\n" + separator + "\n" +
                                 "🚀 Vetrani-Ostrevane Comprehensive TPS Benchmark\n" + separator +
                                 "\n" +
                                 "📡 Testing against: http://127.0.0.1:8080\n"
                                 "🔧 Max concurrent: 200\n"
                                 "📅 Date: 2025-01-05 09:03:07 UTC\n" +
                                 separator + "\n";
    EXPECT_EQ(render_banner("2025-01-05 09:03:07 UTC"), expected);
}

TEST(BannerTest, DateIsUtcWithZeroPaddedFields) {
    using namespace std::chrono;
    // 2025-01-05 09:03:07.999 UTC: the fraction is dropped, not rounded.
    const sys_time<milliseconds> instant =
        sys_days{year{2025} / January / 5} + hours{9} + minutes{3} + seconds{7} + milliseconds{999};
    // Month, day, hour, minute and second are all below ten here, so a missing leading zero in any
    // of them would show.
    EXPECT_EQ(banner_date(instant), "2025-01-05 09:03:07 UTC");
    // One second before a new year: rounding up, or a shift to a time zone ahead of UTC, would
    // change the year as well.
    EXPECT_EQ(
        banner_date(sys_days{year{1999} / December / 31} + hours{23} + minutes{59} + seconds{59}),
        "1999-12-31 23:59:59 UTC");
}

}  // namespace
}  // namespace tps
