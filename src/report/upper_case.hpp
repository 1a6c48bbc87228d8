#pragma once

#include <string>
#include <string_view>

namespace tps {

// Full Unicode upper-case mapping of UTF-8 text, independent of the locale
// (a letter may become two: "ß" gives "SS").
std::string to_upper_case(std::string_view utf8);

}  // namespace tps
