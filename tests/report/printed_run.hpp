// A run's standard output as the program's own printers write it, for the tests that read it
// back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/benchmark_results.hpp"
#include "report/report.hpp"
#include "report/report_text.hpp"
#include "report/summary.hpp"
#include "run/banner.hpp"

namespace tps::test {

// The banner with `date` ("YYYY-MM-DD HH:MM:SS"), each test's report and the summary, with
// lines of the phases between them as a run has them.
inline std::string printed_run(const std::vector<BenchmarkResults>& all_results,
                               std::string_view date) {
    std::string date_text(date);
    date_text += report_text::DATE_ZONE;
    std::string text = render_banner(date_text);
    text += "\n💰 Creating test wallets...\n✅ Created 100 wallets\n";
    int number = 0;
    for (const BenchmarkResults& results : all_results) {
        text += "\n🧪 Test " + std::to_string(++number) + ": " + results.test_name + "\n";
        text += render_report(results);
    }
    text += render_summary(all_results);
    return text;
}

}  // namespace tps::test
