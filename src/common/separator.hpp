#pragma once

#include <string_view>

namespace tps {

// Frames the banner, each test report and the summary: 80 "=" and a line end.
inline constexpr std::string_view SEPARATOR_LINE =
    "================================================================================\n";

}  // namespace tps
