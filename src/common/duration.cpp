/*
 * Splits nanosecond counts into whole seconds and a remainder below one second.
 */
#include "common/duration.hpp"

namespace tps {

Duration duration_from_nanos(std::uint64_t nanos) {
    return Duration{nanos / 1'000'000'000U, static_cast<std::uint32_t>(nanos % 1'000'000'000U)};
}

Duration duration_between(MonotonicClock::time_point start, MonotonicClock::time_point end) {
    const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    // Tested while still signed: cast first, a negative span would wrap to centuries.
    return span <= 0 ? Duration{} : duration_from_nanos(static_cast<std::uint64_t>(span));
}

}  // namespace tps
