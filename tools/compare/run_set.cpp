/*
 * Loads a set of runs into memory. Each path is expanded to its files, each file is read whole and
 * parsed, and its tests are checked against the first run's before it joins the set. The first
 * problem ends the load with an Error, so a caller gets a complete set or none.
 */
#include "run_set.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "report/run_output_reader.hpp"

namespace tps {

namespace {

namespace fs = std::filesystem;

Result<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error{"cannot open " + path + ": " + std::strerror(errno), {}};
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return Error{"cannot read " + path, {}};
    }
    return text.str();
}

// The files a path stands for: itself, or a folder's run files by name.
Result<std::vector<std::string>> files_of(const std::string& path) {
    std::error_code error;
    // A path that does not exist is no directory either, so it is returned as a file and read_file
    // reports that it cannot be opened.
    if (!fs::is_directory(path, error)) {
        return std::vector<std::string>{path};
    }
    std::vector<std::string> files;
    // The error_code forms report a folder that cannot be opened or read on through error, which
    // ends the loop, instead of throwing.
    for (fs::directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() == ".txt" && entry->is_regular_file(error)) {
            files.push_back(entry->path().string());
        }
    }
    if (error) {
        return Error{"cannot list " + path + ": " + error.message(), {}};
    }
    if (files.empty()) {
        return Error{"no run in " + path + " (a folder's runs are its *.txt files)", {}};
    }
    // A directory is listed in no particular order. The sort is by character, so "run-10.txt"
    // comes before "run-2.txt".
    std::sort(files.begin(), files.end());
    return files;
}

// The four-iterator form of std::equal also returns false when the counts differ. Only names and
// their order are compared, not the tests' figures.
bool same_tests(const ReportedRun& one, const ReportedRun& other) {
    return std::equal(
        one.tests.begin(), one.tests.end(), other.tests.begin(), other.tests.end(),
        [](const ReportedTest& a, const ReportedTest& b) { return a.name == b.name; });
}

}  // namespace

Result<RunSet> load_run_set(const std::vector<std::string>& paths) {
    RunSet set;
    set.sources = paths;
    for (const std::string& path : paths) {
        auto files = files_of(path);
        if (!files) {
            return files.error();
        }
        for (const std::string& file : files.value()) {
            auto text = read_file(file);
            if (!text) {
                return text.error();
            }
            auto run = read_run_output(text.value());
            if (!run) {
                return Error{
                    file + ": not the output of a tps_benchmark run: " + run.error().message, {}};
            }
            // Comparing with the first run is enough, because runs that all match it also match
            // each other.
            if (!set.runs.empty() && !same_tests(set.runs.front().run, run.value())) {
                return Error{file + ": its tests are not those of " + set.runs.front().path, {}};
            }
            // Duplicates are kept: a file given twice, or once by itself and once through its
            // folder, counts as two runs.
            set.runs.push_back({file, std::move(run.value())});
        }
    }
    return set;
}

}  // namespace tps
