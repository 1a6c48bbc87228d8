#pragma once

#include <future>
#include <utility>

#include "common/error.hpp"

namespace tps {

// Starts an asynchronous operation and blocks the calling thread until it reports.
// `start` receives the completion to hand to the operation.
template <class T, class Start>
Result<T> wait_for(Start&& start) {
    std::promise<Result<T>> outcome;
    auto future = outcome.get_future();
    std::forward<Start>(start)(
        [&outcome](Result<T> result) { outcome.set_value(std::move(result)); });
    return future.get();
}

}  // namespace tps
