/*
 * Checks the line that breaks a report's failure count down by cause. Each case counts its causes
 * into a tally, reads it and passes the result, together with the report's own count, to
 * failures_by_cause; the text must match in full.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/failure_causes.hpp"

namespace tps {
namespace {

FailureCause status(int code) {
    return {FailureKind::status, code};
}

// The line's terms: largest first, ties in a fixed order (kinds, then status codes
// ascending), and always adding up to the report's own count.
TEST(FailureCausesTest, TheLineAddsUpToTheReportsCountLargestFirst) {
    // Only the status kind needs a code, so the other kinds are built from the kind alone.
    const FailureCause reused{FailureKind::closed_reused};
    const FailureCause timed_out{FailureKind::timed_out};
    const FailureCause other{FailureKind::other};
    struct Case {
        std::string name;
        std::vector<FailureCause> seen;
        // Given separately from the causes because it may be larger. With one 404 seen and 3
        // failed, the missing 2 become other errors and, being more, come first.
        std::uint64_t failed;
        std::string line;
    };
    const Case cases[] = {
        {"nothing failed", {}, 0, ""},
        {"one status", {status(503), status(503)}, 2, "Failed: 2 = 2 answered 503"},
        {"closes and a status",
         {reused, status(503), reused, reused},
         4,
         "Failed: 4 = 3 closed by the node before any answer (on a reused connection) + 1 "
         "answered 503"},
        {"ties: kinds first, then codes ascending",
         {status(504), status(500), timed_out},
         3,
         "Failed: 3 = 1 timed out + 1 answered 500 + 1 answered 504"},
        {"failures the tally never saw are other errors",
         {status(404)},
         3,
         "Failed: 3 = 2 other errors + 1 answered 404"},
        {"other kinds and unseen ones are one term", {other}, 2, "Failed: 2 = 2 other errors"},
        {"every kind has its words",
         {{FailureKind::not_connected},
          {FailureKind::closed_new},
          {FailureKind::malformed},
          {FailureKind::redirect},
          {FailureKind::proxy_or_tls}},
         5,
         "Failed: 5 = 1 could not connect + 1 closed by the node before any answer (on a new "
         "connection) + 1 malformed or cut-off answers + 1 redirect faults + 1 proxy or TLS "
         "faults"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tally for each case, or the counts of earlier cases would add to this one's line.
        FailureTally tally;
        for (const auto& cause : c.seen) {
            tally.count(cause);
        }
        EXPECT_EQ(failures_by_cause(tally.read(), c.failed), c.line);
    }
}

}  // namespace
}  // namespace tps
