#pragma once

#include <boost/json/value.hpp>

#include "report/reported_run.hpp"

namespace tps {

// The document's shape: raised when a field is removed or changes its meaning, so that a reader
// can refuse a shape it does not know. Added fields leave it as it is.
inline constexpr int RUN_JSON_FORMAT_VERSION = 1;

// A run's figures as one JSON document:
//   {"format_version":1,"date":"2026-12-16T03:38:01Z","address":"http://127.0.0.1:8080",
//    "max_concurrent":200,"tests":[{"name":"Standard
//    Transactions","total_transactions":500,"successful":500,
//              "success_percent":100,"failed":0,"failure_percent":0,"total_time_s":0.08,
//              "tps":5981.36,"latency_ms":{"average":26.74,"median":10,"min":2,"max":62,
//              "p95":61,"p99":62}}, ...]}
// The date is the banner's, in RFC 3339 form; "latency_ms" is absent when the report has no
// latency rows; a figure the report prints as NaN or an infinity is null.
boost::json::value run_json(const ReportedRun& run);

}  // namespace tps
