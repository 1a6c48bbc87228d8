/*
 * Tallies one test's failures by cause and turns the tally into a single text line. Request
 * threads call count(), which touches only atomic counters; after the burst, read() copies these
 * into plain counts, and failures_by_cause() sorts and words them. Status failures are counted
 * twice, once by kind and once by code, and the line shows them by code only.
 */
#include "report/failure_causes.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace tps {
namespace {

std::string_view kind_text(FailureKind kind) {
    switch (kind) {
        case FailureKind::status:
            return "answered";  // followed by the code; never shown alone
        case FailureKind::timed_out:
            return "timed out";
        case FailureKind::not_connected:
            return "could not connect";
        case FailureKind::closed_reused:
            return "closed by the node before any answer (on a reused connection)";
        case FailureKind::closed_new:
            return "closed by the node before any answer (on a new connection)";
        case FailureKind::malformed:
            return "malformed or cut-off answers";
        case FailureKind::redirect:
            return "redirect faults";
        case FailureKind::proxy_or_tls:
            return "proxy or TLS faults";
        case FailureKind::other:
            break;
    }
    return "other errors";
}

// One "<count> <cause>" piece of the line, held until all are known and can be sorted.
struct Term {
    std::uint64_t count;
    std::size_t order;  // ties: kinds in their order, status codes ascending after them
    std::string text;
};

}  // namespace

void FailureTally::count(const FailureCause& cause) {
    // A value outside the enum would index past by_kind_, so it is booked as other.
    const auto kind = static_cast<std::size_t>(cause.kind);
    if (kind >= FAILURE_KINDS) {
        by_kind_[static_cast<std::size_t>(FailureKind::other)].fetch_add(1,
                                                                         std::memory_order_relaxed);
        return;
    }
    by_kind_[kind].fetch_add(1, std::memory_order_relaxed);
    // A status outside 0..999 has no slot and stays in the kind count alone; failures_by_cause()
    // then shows it among the other errors.
    if (cause.kind == FailureKind::status && cause.status >= 0 &&
        static_cast<std::size_t>(cause.status) < STATUS_CODES) {
        by_status_[static_cast<std::size_t>(cause.status)].fetch_add(1, std::memory_order_relaxed);
    }
}

// Each counter is loaded on its own, so a call made while requests still run can mix earlier and
// later counts. Codes never seen get no map entry.
FailureCounts FailureTally::read() const {
    FailureCounts counts;
    for (std::size_t kind = 0; kind < FAILURE_KINDS; ++kind) {
        counts.by_kind[kind] = by_kind_[kind].load(std::memory_order_relaxed);
    }
    for (std::size_t code = 0; code < STATUS_CODES; ++code) {
        if (const auto n = by_status_[code].load(std::memory_order_relaxed); n != 0) {
            counts.by_status[static_cast<int>(code)] = n;
        }
    }
    return counts;
}

std::string failures_by_cause(const FailureCounts& counts, std::uint64_t failed) {
    if (failed == 0) {
        return {};
    }
    std::vector<Term> terms;
    std::uint64_t told = 0;
    for (const auto& [code, n] : counts.by_status) {
        // Codes rank after the kinds and the other errors in a tie: 503 gets 9 + 1 + 503 = 513.
        terms.push_back({n, FAILURE_KINDS + 1 + static_cast<std::size_t>(code),
                         "answered " + std::to_string(code)});
        told += n;
    }
    for (std::size_t kind = 0; kind < FAILURE_KINDS; ++kind) {
        const auto which = static_cast<FailureKind>(kind);
        // Status is already told by code, and other is part of the remainder below; adding either
        // here would count it twice.
        if (which == FailureKind::status || which == FailureKind::other) {
            continue;
        }
        if (const std::uint64_t n = counts.by_kind[kind]; n != 0) {
            terms.push_back({n, kind, std::string(kind_text(which))});
            told += n;
        }
    }
    // What no kind names: failures counted as "other", and those the tally never saw (a send
    // that threw before its request had an outcome).
    if (failed > told) {
        // With 41 failed, 35 closed and 4 answered 503, told is 39 and 2 other errors remain. The
        // test above also keeps the unsigned subtraction from wrapping.
        terms.push_back({failed - told, FAILURE_KINDS, std::string(kind_text(FailureKind::other))});
    }
    std::stable_sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) {
        return a.count != b.count ? a.count > b.count : a.order < b.order;
    });
    std::string line = "Failed: " + std::to_string(failed) + " =";
    bool first = true;
    for (const Term& term : terms) {
        // read() stores no zero codes, but counts filled in another way may hold one.
        if (term.count == 0) {
            continue;
        }
        line += first ? " " : " + ";
        line += std::to_string(term.count) + " " + term.text;
        first = false;
    }
    return line;
}

}  // namespace tps
