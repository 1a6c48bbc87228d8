#pragma once

#include <string>

#include "common/error.hpp"
#include "comparison.hpp"

namespace tps {

// The gnuplot script that draws, for each test, its TPS and its P99 as one point per run,
// the baseline's and the candidate's side by side (or the only set's), each set's median a
// bar across its points; an SVG written to `svg_path`.
std::string plot_script(const Comparison& comparison, const std::string& svg_path);

// Runs gnuplot (found in PATH) on plot_script. An Error when gnuplot cannot be started or
// fails; what gnuplot says goes to standard error.
Result<Done> draw_svg(const Comparison& comparison, const std::string& svg_path);

}  // namespace tps
