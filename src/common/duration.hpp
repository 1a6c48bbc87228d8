#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace tps {

// A span of monotonic time as whole seconds plus nanoseconds (0 to 999,999,999).
// Kept raw during a run; converted to seconds or milliseconds only when printed.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    friend auto operator<=>(const Duration&,
                            const Duration&) = default;  // NOLINT(modernize-use-nullptr)
};

using MonotonicClock = std::chrono::steady_clock;

// The span between two reads of the monotonic clock; a negative span (which a
// monotonic clock never gives) is clamped to zero.
Duration duration_between(MonotonicClock::time_point start, MonotonicClock::time_point end);

Duration duration_from_nanos(std::uint64_t nanos);

}  // namespace tps
