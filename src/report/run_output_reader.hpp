#pragma once

#include <string_view>

#include "common/error.hpp"
#include "report/reported_run.hpp"

namespace tps {

// Reads the figures back from a run's standard output: the banner, every test's report and
// the summary, each exactly as the printers write them (report_text.hpp). Lines between those
// blocks (the phases' progress) are passed over. A report's successful and failed requests
// must add up to its total; the summary must name the tests of the reports, in their order,
// with the same TPS, success rate, P50 and P99; a count or millisecond figure must fit 64 bits.
// An Error, naming the line and what was expected there, when the text is not one whole run's
// output: no banner, a block cut short or changed, no summary, or a second run.
Result<ReportedRun> read_run_output(std::string_view text);

}  // namespace tps
