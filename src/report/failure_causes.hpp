#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "common/failure_cause.hpp"

// The failures of one test by cause: counted as outcomes arrive, from any thread, and shown
// in one line after the test's report ("Failed: 39 = 35 closed by the node before any answer
// (on a reused connection) + 4 answered 503"), so that an operator can tell the node's
// failures from those of the road to it.
namespace tps {

inline constexpr std::size_t FAILURE_KINDS = 9;  // the values of FailureKind
// Status codes are three digits: the answer reader refuses anything else.
inline constexpr std::size_t STATUS_CODES = 1000;

// One test's counts, read once its burst is over.
struct FailureCounts {
    std::array<std::uint64_t, FAILURE_KINDS> by_kind{};  // FailureKind::status: their sum
    std::map<int, std::uint64_t> by_status;              // the status ones by code
};

// Counts failures as they come: no lock and no allocation on a request's path.
class FailureTally {
  public:
    void count(const FailureCause& cause);
    [[nodiscard]] FailureCounts read() const;

  private:
    std::array<std::atomic<std::uint64_t>, FAILURE_KINDS> by_kind_{};
    std::array<std::atomic<std::uint64_t>, STATUS_CODES> by_status_{};
};

// "Failed: N = A <cause> + B <cause> ...", the largest first; `failed` is the report's own
// count, and what the tally did not see (a send that threw) is counted as another error, so
// the terms always add up to it. Empty when nothing failed.
std::string failures_by_cause(const FailureCounts& counts, std::uint64_t failed);

}  // namespace tps
