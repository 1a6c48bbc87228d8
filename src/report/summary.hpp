#pragma once

#include <string>
#include <vector>

#include "report/benchmark_results.hpp"

namespace tps {

// The closing block that puts the tests side by side, in the order they ran.
std::string render_summary(const std::vector<BenchmarkResults>& all_results);

// Writes render_summary(all_results) to standard output.
void print_summary(const std::vector<BenchmarkResults>& all_results);

}  // namespace tps
