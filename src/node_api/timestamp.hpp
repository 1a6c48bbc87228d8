#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace tps {

// RFC 3339 in UTC with the offset "+00:00": no fraction on an exact second, else 3, 6 or 9
// fraction digits (the fewest of these that hold the sub-second part exactly).
std::string rfc3339_utc(std::chrono::system_clock::time_point instant);

// The same text, appended to `out`. The date and time of day are worked out once per second
// and thread: requests built within the same second share them, and only the fraction is
// written anew.
void append_rfc3339_utc(std::string& out, std::chrono::system_clock::time_point instant);

// The most bytes write_rfc3339_utc takes: a date and time of day of at most 32 (a year of the
// int range has 11 characters at most), a point, 9 fraction digits and the offset.
inline constexpr std::size_t RFC3339_ROOM = 32 + 1 + 9 + 6;

// The same text written at `at`, which has room for RFC3339_ROOM bytes; returns its end.
char* write_rfc3339_utc(char* at, std::chrono::system_clock::time_point instant);

}  // namespace tps
