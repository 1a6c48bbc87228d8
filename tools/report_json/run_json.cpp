/*
 * Maps a run that has already been read onto a JSON object, field by field, with the tests as an
 * array in the run's own order. Figures that may be NaN or infinite pass through json_number,
 * while counts and whole milliseconds are stored directly.
 */
#include "run_json.hpp"

#include "json_text.hpp"

#include <cmath>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace tps {

namespace {}  // namespace

boost::json::value run_json(const ReportedRun& run) {
    boost::json::object document;
    document["format_version"] = RUN_JSON_FORMAT_VERSION;
    // "YYYY-MM-DD HH:MM:SS" in UTC becomes "YYYY-MM-DDTHH:MM:SSZ".
    std::string date = run.date;
    // The date must contain a space, and only the first one is replaced: "2026-12-16 03:38:01"
    // ends as "2026-12-16T03:38:01Z".
    date[date.find(' ')] = 'T';
    document["date"] = date + "Z";
    document["address"] = run.address;
    document["max_concurrent"] = run.max_concurrent;
    boost::json::array tests;
    for (const ReportedTest& test : run.tests) {
        boost::json::object entry;
        entry["name"] = test.name;
        entry["total_transactions"] = test.total_transactions;
        entry["successful"] = test.successful;
        entry["success_percent"] = json_number(test.success_percent);
        entry["failed"] = test.failed;
        entry["failure_percent"] = json_number(test.failure_percent);
        entry["total_time_s"] = json_number(test.total_time_s);
        entry["tps"] = json_number(test.tps);
        if (const auto& latency = test.latency) {
            entry["latency_ms"] = {
                {"average", json_number(latency->average_ms)},
                {"median", latency->median_ms},
                {"min", latency->min_ms},
                {"max", latency->max_ms},
                {"p95", latency->p95_ms},
                {"p99", latency->p99_ms},
            };
        }
        // Moved, so that the finished entry's members are not copied into the array.
        tests.push_back(std::move(entry));
    }
    document["tests"] = std::move(tests);
    return document;
}

}  // namespace tps
