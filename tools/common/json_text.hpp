#pragma once

#include <string>

#include <boost/json/value.hpp>

namespace tps {

// A JSON value as compact text, as boost::json::serialize writes it, except that a double is
// written as a person would write it: the shortest decimal that reads back as the same double,
// never with an exponent (100, 0.13, 5981.36 rather than 1E2, 1.3E-1, 5.98136E3). A double
// that is NaN or an infinity, which JSON cannot hold, is written null.
std::string json_text(const boost::json::value& value);

// A figure for a JSON document: JSON has no NaN or infinity, so those are null.
boost::json::value json_number(double value);

}  // namespace tps
