#pragma once

#include <chrono>
#include <string>

namespace tps {

// RFC 3339 in UTC with the offset "+00:00": no fraction on an exact second, else 3, 6 or 9
// fraction digits (the fewest of these that hold the sub-second part exactly).
std::string rfc3339_utc(std::chrono::system_clock::time_point instant);

// The same text, appended to `out`. The date and time of day are worked out once per second
// and thread: requests built within the same second share them, and only the fraction is
// written anew.
void append_rfc3339_utc(std::string& out, std::chrono::system_clock::time_point instant);

}  // namespace tps
