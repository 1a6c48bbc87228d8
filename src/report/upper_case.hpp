#pragma once

#include <string>
#include <string_view>

namespace tps {

// Upper-cases a test's name for its report title: the letters a-z become A-Z, every other
// byte stays as it is. That is the whole mapping for the names the program prints, which are
// fixed ASCII; text outside ASCII (each byte of a multi-byte UTF-8 sequence is above 0x7F) is
// left unchanged rather than half-converted, and never depends on the locale.
std::string to_upper_case(std::string_view text);

}  // namespace tps
