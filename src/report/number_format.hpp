#pragma once

#include <string>

#include "report/statistics.hpp"

namespace tps {

// Fixed-point with exactly `places` digits after ".", never an exponent; the digits of the
// exact binary value rounded to that precision, an exact half going to the even digit.
// NaN is written "NaN", infinities "inf" and "-inf".
std::string format_fixed(double value, int places);

// Unsigned decimal, no grouping, sign or fill.
std::string format_unsigned(WholeMillis value);

}  // namespace tps
