// One benchmark run against the node API: banner, wallets, funding, warm-up, three
// throughput tests, summary. Arguments are ignored; every setting is a run parameter.
//
// Exit status: 0 after a run, however many requests failed; 1 when the HTTP client cannot
// be built; 101 on a fatal stop (no event loop, or standard output cannot be written).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/error.hpp"
#include "common/output.hpp"
#include "http/descriptors.hpp"
#include "http/event_loop.hpp"
#include "run/driver.hpp"

int main() {
    tps::guard_standard_descriptors();
    tps::require_open_standard_output();
    tps::ignore_broken_pipe_signal();
    tps::raise_descriptor_limit();
    auto loop = tps::EventLoop::start();
    if (!loop.ok()) {
        tps::fatal_stop(loop.error().message + ": " + loop.error().causes.front());
    }

    // Anything escaping the driver is a condition the run cannot continue from.
    const auto outcome = [&]() -> tps::Result<tps::Done> {
        try {
            return tps::run_driver(*loop.value());
        } catch (const std::exception& failure) {
            tps::fatal_stop(std::string("the run stopped unexpectedly: ") + failure.what());
        }
    }();
    // Every request has its outcome; a connection may still be swallowing an answer's body.
    // Stopping the loop closes it.
    loop.value()->stop();

    if (!outcome.ok()) {
        const std::string report = tps::render_error_report(outcome.error());
        std::fputs(report.c_str(), stderr);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
