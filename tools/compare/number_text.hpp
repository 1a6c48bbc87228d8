#pragma once

#include <string>

#include "ratio_interval.hpp"

namespace tps {

// `value` with exactly `decimals` digits after the point ("inf" for an infinity).
std::string fixed_text(double value, int decimals);

// A figure's value: as many decimals as it needs, up to two ("30", "30.5", "6412.33").
std::string figure_text(double value);

// A ratio with three decimals ("1.250").
std::string ratio_text(double ratio);

// "95% interval 1.180-1.310" (the level with as many decimals as it needs, up to two).
std::string interval_text(const RatioInterval& interval, double level);

}  // namespace tps
