#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "report/reported_run.hpp"

namespace tps {

// One run's figures and the file they were read from.
struct LoadedRun {
    std::string path;
    ReportedRun run;
};

// A set of runs, read from files and folders.
struct RunSet {
    std::vector<std::string> sources;  // as given on the command line
    std::vector<LoadedRun> runs;       // in the order given; a folder's files by name
};

// Reads every path as a set: a file is one run's standard output; a folder stands for every
// regular file in it whose name ends in ".txt" (what tps_series keeps there), in the order
// of their names. Each must be one whole run of the benchmark, and every run must have the
// same tests in the same order. An Error naming the file when one cannot be read or is not a
// run, or when a folder has no run in it.
Result<RunSet> load_run_set(const std::vector<std::string>& paths);

}  // namespace tps
