#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tps {

// An instant of the system clock as a UTC calendar date and time of day.
struct UtcTime {
    int year = 0;
    unsigned month = 0;  // 1 .. 12
    unsigned day = 0;    // 1 .. 31
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;  // below the second: 0 .. 999,999,999
};

// Plain calendar arithmetic: no time zone database and no shared state, so it is safe from
// any number of threads (unlike gmtime).
UtcTime utc_time_of(std::chrono::system_clock::time_point instant);

// "YYYY-MM-DD", `separator`, "HH:MM:SS": every field zero-padded, the fraction left out.
std::string date_and_time(const UtcTime& time, char separator);

// `value` in decimal, zero-padded on the left to `width` digits.
void append_padded(std::string& out, std::int64_t value, std::size_t width);

// The same digits written at `at`, which has room for `width` bytes and for 20 (the longest
// 64-bit value); returns their end.
char* write_padded(char* at, std::int64_t value, std::size_t width);

}  // namespace tps
