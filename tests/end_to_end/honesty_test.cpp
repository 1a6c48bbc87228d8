// Whole runs against nodes that misbehave in ordinary ways, checked against the node's own
// request log: a request the client counts as successful is one the node answered with a 2xx,
// a request the node answered with a 2xx in time is counted as successful, requests lost
// before they reached the node are told apart, and the run ends in bounded time.
//
// The benchmark prints counts per test, not per request, so the check is per phase: the
// report's Successful is the node's 2xx count for that phase and Failed the rest, and the node
// never logs more requests than the phase sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "node_api/wallet.hpp"
#include "run_output.hpp"

namespace tps::test {
namespace {

using namespace std::chrono_literals;

// A healthy run takes about five seconds, four of them the pauses between tests; a request
// that waits for the client's 60 s time-out is a stall, and this bound is well below it.
constexpr auto RUN_BOUND = 40s;
// A run still going this long is stopped: long enough to see a burst stalled by time-outs end
// and report, short of the minutes that stalls in funding and warm-up add up to.
constexpr auto RUN_STOP = 90s;
// An answer the node gave this long after a request arrived came after the client gave up.
constexpr std::int64_t CLIENT_TIMEOUT_NS = 60'000'000'000;
// The warm-up: its requests, one at a time, each made at least this long after the previous
// one's outcome; Test 1 starts at least as long after the last one's.
constexpr std::size_t WARMUP_REQUESTS = 20;
constexpr std::int64_t WARMUP_PACE_NS = 10'000'000;

struct Row {
    std::string name;
    std::vector<std::string> stand_in_args;
    // No request may fail without reaching the node: nothing the node does here leaves the
    // client a connection it could not have known to be unusable before writing to it.
    bool none_lost = false;
};

// Rows are named by their name alone, never by a dump of their bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// One phase of the run, as the client reported it and as the node logged it.
struct Tally {
    std::string phase;
    std::uint64_t total = 0;                  // requests the client sends in it
    std::optional<std::uint64_t> successful;  // reported; none for the warm-up
    std::optional<std::uint64_t> failed;      // reported; only the three tests print it
    // Requests the node logged; the others were lost before the node read them (on a
    // connection it had already closed or reset, say).
    std::uint64_t logged = 0;
    std::uint64_t logged_2xx = 0;  // of them, answered 2xx before the time-out
};

std::optional<std::uint64_t> number_after(const std::string& text, const std::regex& pattern,
                                          std::size_t from = 0) {
    std::smatch match;
    if (from > text.size() || !std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(from),
                                                 text.end(), match, pattern)) {
        return std::nullopt;
    }
    return std::stoull(match[1].str());
}

// The Successful and Failed counts of the report titled `upper_name`.
std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> reported(
    const std::string& output, const std::string& upper_name) {
    const std::size_t title = output.find("📊 " + upper_name + " - BENCHMARK RESULTS");
    if (title == std::string::npos) {
        return {};
    }
    return {number_after(output, std::regex("✅ Successful: (\\d+) "), title),
            number_after(output, std::regex("❌ Failed: (\\d+) "), title)};
}

bool answered_2xx_in_time(const LoggedRequest& request) {
    return request.status && *request.status >= 200 && *request.status < 300 && request.answer_ns &&
           *request.answer_ns - request.arrival_ns < CLIENT_TIMEOUT_NS;
}

Tally tally(std::string phase, std::uint64_t total, const std::vector<LoggedRequest>& logged) {
    Tally result{std::move(phase), total, std::nullopt, std::nullopt, logged.size(), 0};
    result.logged_2xx = static_cast<std::uint64_t>(
        std::count_if(logged.begin(), logged.end(), answered_2xx_in_time));
    return result;
}

// Nanoseconds since the epoch of a transaction body's "timestamp", which the client takes when
// it makes the request (with a fraction of 0, 3, 6 or 9 digits); -1 when there is none.
std::int64_t timestamp_ns(const std::string& body) {
    static const std::regex PATTERN(
        R"re("timestamp":"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?\+00:00")re");
    std::smatch match;
    if (!std::regex_search(body, match, PATTERN)) {
        return -1;
    }
    const auto number = [&](int group) { return std::stoi(match[group].str()); };
    const std::chrono::sys_days day{std::chrono::year{number(1)} /
                                    std::chrono::month{static_cast<unsigned>(number(2))} /
                                    std::chrono::day{static_cast<unsigned>(number(3))}};
    std::string fraction = match[7].str();
    fraction.resize(9, '0');
    const auto moment = day + std::chrono::hours{number(4)} + std::chrono::minutes{number(5)} +
                        std::chrono::seconds{number(6)} +
                        std::chrono::nanoseconds{std::stoll(fraction)};
    return std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
}

// The index of the wallet a transaction body is sent from; -1 when it is none of the run's.
int sender_of(const std::string& body) {
    static const std::map<std::string, int> WALLETS = [] {
        std::map<std::string, int> wallets;
        for (int i = 0; i < 100; ++i) {
            wallets[Wallet::from_name("benchmark_wallet_" + std::to_string(i)).address] = i;
        }
        return wallets;
    }();
    static const std::regex PATTERN(R"re("from":"([0-9a-f]{40})")re");
    std::smatch match;
    if (!std::regex_search(body, match, PATTERN)) {
        return -1;
    }
    const auto found = WALLETS.find(match[1].str());
    return found == WALLETS.end() ? -1 : found->second;
}

// The warm-up's transactions and Test 1's, among those the node logged. The client makes the
// warm-up's one at a time, request i from wallet i, each at least 10 ms after the previous
// one's outcome, and Test 1 only after the last of them, opening with 200 requests made at
// once from wallet 0 on. So, in the order of their timestamps, the warm-up's come first, no
// two of them less than 10 ms apart, their senders rising; the first request that is less
// than 10 ms before the next one, or whose sender does not rise, is Test 1's.
std::pair<std::vector<LoggedRequest>, std::vector<LoggedRequest>> split_warm_up(
    const std::vector<LoggedRequest>& transactions) {
    std::vector<std::pair<std::int64_t, const LoggedRequest*>> made;
    made.reserve(transactions.size());
    for (const LoggedRequest& request : transactions) {
        made.emplace_back(timestamp_ns(request.body), &request);
    }
    std::stable_sort(made.begin(), made.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::pair<std::vector<LoggedRequest>, std::vector<LoggedRequest>> split;
    int last_sender = -1;
    for (std::size_t i = 0; i < made.size(); ++i) {
        const int sender = sender_of(made[i].second->body);
        const bool crowded =
            i + 1 < made.size() && made[i + 1].first - made[i].first < WARMUP_PACE_NS;
        const bool warm_up = split.second.empty() && split.first.size() < WARMUP_REQUESTS &&
                             sender > last_sender && !crowded;
        (warm_up ? split.first : split.second).push_back(*made[i].second);
        last_sender = sender;
    }
    return split;
}

// Every phase of the run: funding, warm-up and the three tests.
std::vector<Tally> tallies_of(const NetnsRun& run) {
    const std::string& output = run.stdout_text;
    std::vector<Tally> tallies;

    Tally funding = tally("funding", 10, on_endpoint(run.requests, "faucet"));
    funding.successful = number_after(output, std::regex("✅ Funded (\\d+) wallets"));
    tallies.push_back(funding);

    const auto [warm_up, test_1] = split_warm_up(on_endpoint(run.requests, "transactions"));
    tallies.push_back(tally("warm-up", WARMUP_REQUESTS, warm_up));

    const std::vector<std::pair<Tally, std::string>> tests = {
        {tally("Test 1", 500, test_1), "STANDARD TRANSACTIONS"},
        {tally("Test 2", 200, on_endpoint(run.requests, "mixer")), "PRIVACY MIXING"},
        {tally("Test 3", 100, on_endpoint(run.requests, "paas")), "PAAS API KEYS"},
    };
    for (auto [test, title] : tests) {
        std::tie(test.successful, test.failed) = reported(output, title);
        tallies.push_back(test);
    }
    return tallies;
}

void check(const Row& row, const Tally& phase) {
    SCOPED_TRACE(phase.phase);
    // The figures go to the log whatever the outcome, so that a failing row says how it fails.
    std::cout << "[ honesty  ] " << row.name << ", " << phase.phase << ": of " << phase.total
              << " sent, reported successful "
              << (phase.successful ? std::to_string(*phase.successful) : "-") << " failed "
              << (phase.failed ? std::to_string(*phase.failed) : "-") << "; node logged "
              << phase.logged << ", answered 2xx " << phase.logged_2xx << "; lost before the node "
              << (phase.logged <= phase.total ? phase.total - phase.logged : 0) << "\n";

    // More logged than sent is a request sent twice.
    EXPECT_LE(phase.logged, phase.total) << "the node saw more requests than were sent";
    if (phase.logged <= phase.total && row.none_lost) {
        EXPECT_EQ(phase.total - phase.logged, 0u) << "requests failed without reaching the node";
    }
    if (phase.phase == "warm-up") {
        return;  // its outcomes are not reported
    }
    ASSERT_TRUE(phase.successful) << "no count reported";
    EXPECT_EQ(*phase.successful, phase.logged_2xx)
        << "counted successful must be exactly the requests the node answered with a 2xx";
    if (phase.failed) {
        EXPECT_EQ(*phase.failed, phase.total - std::min(phase.total, phase.logged_2xx));
    }
}

class HonestyTest : public testing::TestWithParam<Row> {};

TEST_P(HonestyTest, ReportedCountsAreTheNodesAndTheRunEnds) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    const Row& row = GetParam();
    const auto started = std::chrono::steady_clock::now();
    const NetnsRun run = run_benchmark_binary(row.stand_in_args, true, {}, RUN_STOP);
    const auto took = std::chrono::steady_clock::now() - started;
    std::cout << "[ honesty  ] " << row.name << ": exit " << run.exit_code << " after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms"
              << (run.timed_out ? " (stopped at the time-out)" : "") << "\n";

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_LT(took, RUN_BOUND) << "the run did not end in bounded time";
    for (const Tally& phase : tallies_of(run)) {
        check(row, phase);
    }
}

// The control, then the idle connection's hazards (closed, reset, or handed an answer nobody
// asked for, soon after an answer or only in the pauses between tests), a close after every
// answer that the answer does not announce, answers whose body no client buffer holds or that
// breaks off in the write that brings the head, and a node that never stops saying
// "100 Continue".
std::vector<Row> rows() {
    return {
        {"healthy_node", {}, true},
        {"idle_close_30ms", {"--on", "all=idle-close:30"}, true},
        {"idle_close_500ms", {"--on", "all=idle-close:500"}, true},
        {"idle_reset_30ms", {"--on", "all=idle-reset:30"}, true},
        {"idle_reset_500ms", {"--on", "all=idle-reset:500"}, true},
        // The stray answer is a 200 where the faucet and the mixer only ever answer 503: a client
        // that takes it for the answer to its next request counts a success the node never gave.
        {"stray_answer_30ms",
         {"--on", "all=idle-stray:30", "--on", "faucet=status:503", "--on", "mixer=status:503"},
         true},
        {"stray_answer_500ms",
         {"--on", "all=idle-stray:500", "--on", "faucet=status:503", "--on", "mixer=status:503"},
         true},
        {"unannounced_close", {"--on", "all=silent-close"}},
        {"huge_chunk_line", {"--on", "all=raw-body:huge-chunk-line"}},
        {"huge_trailer", {"--on", "all=raw-body:huge-trailer"}},
        {"bad_chunk_with_the_head", {"--on", "all=raw-body:bad-chunk"}},
        // On the mixer alone: a client that waits for the final answer until its time-out stalls
        // one burst for a minute instead of funding and warm-up for half an hour.
        {"endless_continue", {"--on", "mixer=interim-flood"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Behaviours, HonestyTest, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace tps::test
