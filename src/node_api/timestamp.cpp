#include "node_api/timestamp.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/utc_time.hpp"

namespace tps {
namespace {

// The date and time of day of the last second this thread wrote: "YYYY-MM-DDTHH:MM:SS", with
// room for years of more than four digits or below zero. Per thread, because bodies are
// built on whichever thread grants a request its permit, and plain values, so that nothing
// is constructed or destroyed per thread.
struct SecondText {
    bool valid = false;
    std::int64_t second = 0;  // since the epoch
    std::array<char, 32> text{};
    std::size_t size = 0;
};

thread_local SecondText last_second;

std::string_view date_and_time_of(std::chrono::sys_seconds second) {
    SecondText& cached = last_second;
    const std::int64_t key = second.time_since_epoch().count();
    if (!cached.valid || cached.second != key) {
        const std::string text = date_and_time(utc_time_of(second), 'T');
        cached.valid = false;
        if (text.size() > cached.text.size()) {
            throw std::logic_error("a date and time of day outgrew its room: " + text);
        }
        text.copy(cached.text.data(), text.size());
        cached.size = text.size();
        cached.second = key;
        cached.valid = true;
    }
    return {cached.text.data(), cached.size};
}

}  // namespace

char* write_rfc3339_utc(char* at, std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto second = floor<seconds>(instant);
    const std::string_view date_time = date_and_time_of(second);
    at = std::copy(date_time.begin(), date_time.end(), at);
    const std::int64_t nanos = duration_cast<nanoseconds>(instant - second).count();
    if (nanos != 0) {
        *at++ = '.';
        if (nanos % 1'000'000 == 0) {
            at = write_padded(at, nanos / 1'000'000, 3);
        } else if (nanos % 1'000 == 0) {
            at = write_padded(at, nanos / 1'000, 6);
        } else {
            at = write_padded(at, nanos, 9);
        }
    }
    constexpr std::string_view OFFSET = "+00:00";
    return std::copy(OFFSET.begin(), OFFSET.end(), at);
}

void append_rfc3339_utc(std::string& out, std::chrono::system_clock::time_point instant) {
    const std::size_t old_size = out.size();
    out.resize(old_size + RFC3339_ROOM);
    char* const end = write_rfc3339_utc(out.data() + old_size, instant);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string rfc3339_utc(std::chrono::system_clock::time_point instant) {
    std::string out;
    out.reserve(35);  // "YYYY-MM-DDTHH:MM:SS.nnnnnnnnn+00:00"
    append_rfc3339_utc(out, instant);
    return out;
}

}  // namespace tps
