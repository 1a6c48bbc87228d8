/*
 * Splits a system clock instant into UTC calendar fields and writes such fields as zero-padded
 * decimal text. The text is built field by field: append_padded makes room in the string, and
 * write_padded puts the digits there. No state outlives a call.
 */
#include "common/utc_time.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace tps {

UtcTime utc_time_of(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    // Rounds towards the past, not towards zero, so the remainders stay non-negative before 1970
    // too: half a second before the epoch gives 1969-12-31 23:59:59 and 500,000,000 nanos.
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const auto second = floor<seconds>(instant);
    const hh_mm_ss time_of_day{second - day};

    UtcTime time;
    time.year = static_cast<int>(date.year());
    time.month = static_cast<unsigned>(date.month());
    time.day = static_cast<unsigned>(date.day());
    time.hours = time_of_day.hours().count();
    time.minutes = time_of_day.minutes().count();
    time.seconds = time_of_day.seconds().count();
    time.nanos = duration_cast<nanoseconds>(instant - second).count();
    return time;
}

std::string date_and_time(const UtcTime& time, char separator) {
    std::string out;
    out.reserve(19);
    append_padded(out, time.year, 4);
    out.push_back('-');
    append_padded(out, time.month, 2);
    out.push_back('-');
    append_padded(out, time.day, 2);
    out.push_back(separator);
    append_padded(out, time.hours, 2);
    out.push_back(':');
    append_padded(out, time.minutes, 2);
    out.push_back(':');
    append_padded(out, time.seconds, 2);
    return out;
}

char* write_padded(char* at, std::int64_t value, std::size_t width) {
    std::array<char, 24> digits{};
    char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    const auto length = static_cast<std::size_t>(end - digits.data());
    // A value longer than `width` is written whole, never cut.
    if (length < width) {
        at = std::fill_n(at, width - length, '0');
    }
    return std::copy(digits.data(), end, at);
}

void append_padded(std::string& out, std::int64_t value, std::size_t width) {
    constexpr std::size_t LONGEST = 20;
    const std::size_t old_size = out.size();
    // Grows by the worst case, then trims to what was written: 7 at width 2 adds 20 bytes and
    // keeps "07".
    out.resize(old_size + std::max(width, LONGEST));
    char* const end = write_padded(out.data() + old_size, value, width);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace tps
