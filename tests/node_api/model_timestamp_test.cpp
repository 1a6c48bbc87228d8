#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "node_api/timestamp.hpp"

namespace tps {
namespace {

using namespace std::chrono;

constexpr system_clock::time_point A_SECOND = sys_days{year{2025} / January / 5} + 9h + 3min + 7s;

TEST(Timestamp, FractionHasNoneOr3Or6Or9Digits) {
    struct Case {
        nanoseconds past_the_second;
        const char* text;
    };
    const Case cases[] = {
        {0ns, "2025-01-05T09:03:07+00:00"},
        {120ms, "2025-01-05T09:03:07.120+00:00"},  // trailing zero kept
        {1ms, "2025-01-05T09:03:07.001+00:00"},
        {120000us, "2025-01-05T09:03:07.120+00:00"},  // whole ms, however it was made
        {123456us, "2025-01-05T09:03:07.123456+00:00"},
        {1us, "2025-01-05T09:03:07.000001+00:00"},
        {1ns, "2025-01-05T09:03:07.000000001+00:00"},
        {500000010ns, "2025-01-05T09:03:07.500000010+00:00"},
        {999999999ns, "2025-01-05T09:03:07.999999999+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rfc3339_utc(A_SECOND + c.past_the_second), c.text);
    }
}

TEST(Timestamp, CalendarFields) {
    struct Case {
        system_clock::time_point instant;
        const char* text;
    };
    const Case cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
        // Before the epoch the second is still the one below the instant.
        {system_clock::time_point{} - 1ns, "1969-12-31T23:59:59.999999999+00:00"},
        {sys_days{year{2024} / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59+00:00"},
        {sys_days{year{2000} / December / 31} + 12h, "2000-12-31T12:00:00+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rfc3339_utc(c.instant), c.text);
    }
}

TEST(Timestamp, TheSecondsTextIsReusedOnlyWithinItsSecond) {
    // One thread, one after the other: each text must be exact whether the date and time of
    // day were worked out afresh or taken from the request before.
    struct Case {
        system_clock::time_point instant;
        const char* text;
    };
    const system_clock::time_point new_year = sys_days{year{2026} / January / 1};
    const Case cases[] = {
        {A_SECOND + 999999999ns, "2025-01-05T09:03:07.999999999+00:00"},
        {A_SECOND + 1s, "2025-01-05T09:03:08+00:00"},  // the next second, exact
        {A_SECOND + 1s + 500ms, "2025-01-05T09:03:08.500+00:00"},
        {A_SECOND + 250ms, "2025-01-05T09:03:07.250+00:00"},        // back to an earlier second
        {A_SECOND + 24h + 250ms, "2025-01-06T09:03:07.250+00:00"},  // same time, next day
        {A_SECOND + 250ms, "2025-01-05T09:03:07.250+00:00"},
        {new_year - 1ns, "2025-12-31T23:59:59.999999999+00:00"},
        {new_year, "2026-01-01T00:00:00+00:00"},
        {new_year + 1us, "2026-01-01T00:00:00.000001+00:00"},
        {new_year - 1ns, "2025-12-31T23:59:59.999999999+00:00"},
        {system_clock::time_point{} - 1ns, "1969-12-31T23:59:59.999999999+00:00"},
        {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rfc3339_utc(c.instant), c.text);
        std::string appended = "[";
        append_rfc3339_utc(appended, c.instant);
        EXPECT_EQ(appended, std::string("[") + c.text);
    }
}

TEST(Timestamp, NowIsUtcWithTheNumericOffset) {
    const std::string text = rfc3339_utc(system_clock::now());
    EXPECT_TRUE(text.ends_with("+00:00")) << text;
    EXPECT_EQ(text.find('Z'), std::string::npos) << text;
    EXPECT_TRUE(text.size() == 25 || text.size() == 29 || text.size() == 32 || text.size() == 35)
        << text;
}

TEST(Timestamp, ManyThreadsAtOnceEachGetTheirOwnText) {
    // A request's body is built on whichever thread grants its permit, the runner's or the
    // event loop's, both at once in a burst; a formatter with shared state would mix their texts.
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([t, &mismatches] {
            const auto instant = A_SECOND + hours(24 * 31 * static_cast<int>(t)) + 120ms;
            const std::string expected = rfc3339_utc(instant);
            for (int i = 0; i < 2000; ++i) {
                if (rfc3339_utc(instant) != expected) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const int count : mismatches) {
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(rfc3339_utc(A_SECOND + hours(24 * 31 * 3) + 120ms), "2025-04-08T09:03:07.120+00:00");
}

}  // namespace
}  // namespace tps
