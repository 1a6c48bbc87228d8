#include "node_api/timestamp.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace tps {

namespace {

// value in decimal, zero-padded on the left to width digits.
void append_padded(std::string& out, std::int64_t value, std::size_t width) {
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    const auto length = static_cast<std::size_t>(result.ptr - buffer.data());
    if (length < width) {
        out.append(width - length, '0');
    }
    out.append(buffer.data(), length);
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    // The calendar types are plain arithmetic: no time zone database and no shared state,
    // so this is safe from any number of threads (unlike gmtime).
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const auto second = floor<seconds>(instant);
    const hh_mm_ss time_of_day{second - day};
    const auto nanos = duration_cast<nanoseconds>(instant - second).count();  // 0 .. 999999999

    std::string out;
    out.reserve(35);
    append_padded(out, static_cast<int>(date.year()), 4);
    out.push_back('-');
    append_padded(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('-');
    append_padded(out, static_cast<unsigned>(date.day()), 2);
    out.push_back('T');
    append_padded(out, time_of_day.hours().count(), 2);
    out.push_back(':');
    append_padded(out, time_of_day.minutes().count(), 2);
    out.push_back(':');
    append_padded(out, time_of_day.seconds().count(), 2);
    if (nanos != 0) {
        out.push_back('.');
        if (nanos % 1'000'000 == 0) {
            append_padded(out, nanos / 1'000'000, 3);
        } else if (nanos % 1'000 == 0) {
            append_padded(out, nanos / 1'000, 6);
        } else {
            append_padded(out, nanos, 9);
        }
    }
    out += "+00:00";
    return out;
}

}  // namespace tps
