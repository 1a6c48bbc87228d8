#pragma once

#include <string>

#include "report/benchmark_results.hpp"

namespace tps {

// The block of text that shows one test's results.
std::string render_report(const BenchmarkResults& results);

// Writes render_report(results) to standard output.
void print_report(const BenchmarkResults& results);

}  // namespace tps
