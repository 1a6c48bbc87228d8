#pragma once

#include <chrono>
#include <string>

namespace tps {

// "YYYY-MM-DD HH:MM:SS UTC"
std::string banner_date(std::chrono::system_clock::time_point now);

// The seven rows that open a run.
std::string render_banner(const std::string& date);

}  // namespace tps
