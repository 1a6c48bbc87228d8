#pragma once

#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "comparison.hpp"

namespace tps {

// The comparison as one JSON document:
//   {"format":"tps_compare","format_version":1,
//    "sets":[{"role":"baseline","sources":["runs/a"],"runs":["runs/a/run-001.txt",...]},...],
//    "interval":{"method":"bootstrap","resamples":10000,"seed":20261218,
//                "family_level":0.95,"level":0.9972,"min_runs":3},
//    "tests":[{"number":1,"name":"Standard Transactions","figures":[
//      {"figure":"tps","higher_is_better":true,
//       "sets":[{"runs":10,"median":..,"min":..,"max":..,"q1":..,"q3":..},...],
//       "ratio":0.83,"interval":[0.80,0.85],"verdict":"worse"},...]},...],
//    "regressions":["Test 1 (Standard Transactions) P99 is ..."]}
// A set's role is "runs" when there is one set; "ratio", "interval" and "verdict" are there
// only with two sets, and "interval" is null without one ("verdict":"no interval"). A set
// with no run having the figure shows {"runs":0}; an infinite ratio is null.
boost::json::value comparison_json(const Comparison& comparison,
                                   const std::vector<std::string>& regression_lines);

}  // namespace tps
