// One benchmark run against the node API: banner, wallets, funding, warm-up, three
// throughput tests, summary. Arguments are ignored; every setting is a run parameter.
//
// Exit status: 0 after a run, however many requests failed; 1 when the HTTP client cannot
// be built; 101 on a fatal stop (no runtime, or standard output cannot be written).
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/error.hpp"
#include "common/output.hpp"
#include "common/runtime.hpp"
#include "run/driver.hpp"

int main() {
    tps::guard_standard_descriptors();
    tps::require_open_standard_output();
    tps::ignore_broken_pipe_signal();
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        tps::fatal_stop("Failed building the Runtime: the HTTP library could not be initialised");
    }
    auto runtime = tps::Runtime::start();
    if (!runtime.ok()) {
        tps::fatal_stop(runtime.error().message + ": " + runtime.error().causes.front());
    }

    // Anything escaping the driver is a condition the run cannot continue from.
    const auto outcome = [&]() -> tps::Result<tps::Done> {
        try {
            return tps::run_driver(runtime.value());
        } catch (const std::exception& failure) {
            tps::fatal_stop(std::string("the run stopped unexpectedly: ") + failure.what());
        }
    }();
    // Every request has its outcome; a transfer may still be swallowing an answer's body.
    // Stop the loop (which ends such transfers) before libcurl is torn down.
    runtime.value()->stop();
    runtime.value().reset();
    curl_global_cleanup();

    if (!outcome.ok()) {
        const std::string report = tps::render_error_report(outcome.error());
        std::fputs(report.c_str(), stderr);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
