#pragma once

#include <memory>

#include "common/error.hpp"
#include "http/event_loop.hpp"

namespace tps {

// One whole benchmark run, phase after phase: banner, HTTP client, wallets, funding,
// warm-up, the three bursts, summary. Its only error is an HTTP client that cannot be built;
// failed requests are counted, never an error of the run.
Result<Done> run_driver(EventLoop& loop);

}  // namespace tps
