// One burst of transaction POSTs through the benchmark's own load path (event loop, HTTP client,
// semaphore, load runner), reported as one line of JSON for bench/compare.sh.
//
//   tps_burst --url BASE --requests N --concurrency C [--repeat R] [--warm W]
//             [--latencies FILE]
//
// --warm runs a burst of W mixing requests first (POST /api/v1/mixer/send), not reported.
// Against a node that answers those late, up to C of them are in flight at once, each on a
// connection of its own: the connections are open when the reported bursts start, as a tool
// that opens all its connections before its burst has them. Bursts of two sizes after the same
// warm-up then open the same connections, and the difference of their CPU is that of the
// requests alone.
//
// --latencies appends each successful request's latency to FILE, in milliseconds with
// microsecond digits, one a line: the distribution compare.sh draws.
//
// Each burst prints one line. CPU time, peak memory, anonymous memory (RssAnon: the heap and
// stacks, without the pages of shared libraries that dominate the peak) and connections opened
// are counted for the whole process so far, so with --repeat they grow from line to line; the
// comparison runs a fresh process for every measurement, cold connections included, as the other
// tools do.
//
// Exit status: 0 after the bursts, however many requests failed; 1 when the event loop or the
// HTTP client cannot be built or the latencies cannot be written; 2 for an invalid command line.
#include <sys/resource.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "common/duration.hpp"
#include "common/error.hpp"
#include "http/client.hpp"
#include "http/descriptors.hpp"
#include "http/event_loop.hpp"
#include "load/runner.hpp"
#include "load/semaphore.hpp"
#include "load/workloads.hpp"
#include "node_api/wallet.hpp"
#include "report/statistics.hpp"
#include "run_parameters.hpp"

namespace {

struct BurstOptions {
    std::string url;
    std::uint64_t requests = 0;
    std::uint64_t concurrency = 0;
    std::uint64_t repeat = 1;
    std::uint64_t warm = 0;      // requests of the unreported first burst; 0: none
    std::string latencies_file;  // empty: not written
};

constexpr std::string_view USAGE =
    "Usage: tps_burst --url BASE --requests N --concurrency C [--repeat R] [--warm W]\n"
    "                 [--latencies FILE]\n";

std::optional<BurstOptions> parse_options(int argc, char** argv) {
    BurstOptions options;
    const auto pairs = tps::bench::option_pairs(argc, argv);
    if (!pairs) {
        return std::nullopt;
    }
    for (const auto& [name, value] : *pairs) {
        if (name == "--url") {
            options.url = std::string(value);
            continue;
        }
        if (name == "--latencies") {
            options.latencies_file = std::string(value);
            continue;
        }
        const auto number = tps::bench::positive_number(value);
        if (!number) {
            return std::nullopt;
        }
        if (name == "--requests") {
            options.requests = *number;
        } else if (name == "--concurrency") {
            options.concurrency = *number;
        } else if (name == "--repeat") {
            options.repeat = *number;
        } else if (name == "--warm") {
            options.warm = *number;
        } else {
            return std::nullopt;
        }
    }
    if (options.url.empty() || options.requests == 0 || options.concurrency == 0) {
        return std::nullopt;
    }
    return options;
}

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double micros_of(tps::Duration duration) {
    return static_cast<double>(duration.secs) * 1e6 + static_cast<double>(duration.nanos) / 1e3;
}

// RssAnon of /proc/self/status in KiB: what the process itself holds in memory right now.
// Absent where the kernel does not report it.
std::optional<std::int64_t> anonymous_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        constexpr std::string_view KEY = "RssAnon:";
        if (!line.starts_with(KEY)) {
            continue;
        }
        std::string_view rest(line);
        rest.remove_prefix(KEY.size());
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        std::int64_t kib = 0;
        const auto [stop, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
        if (error != std::errc{} || stop == rest.data()) {
            return std::nullopt;
        }
        return kib;
    }
    return std::nullopt;
}

boost::json::object burst_line(const tps::BenchmarkResults& results,
                               const tps::HttpClient& client) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    boost::json::object line;
    line["successful"] = results.successful;
    line["failed"] = results.failed;
    line["tps"] = results.tps;
    line["total_s"] = tps::seconds_of(results.total_duration);
    // The report's own figures, whole milliseconds as printed and the raw spans in
    // microseconds; absent (null) when no request succeeded.
    line["p50_ms"] = nullptr;
    line["p99_ms"] = nullptr;
    line["p50_us"] = nullptr;
    line["p99_us"] = nullptr;
    if (const auto& latency = results.latency) {
        line["p50_ms"] = static_cast<std::uint64_t>(tps::whole_millis(latency->median));
        line["p99_ms"] = static_cast<std::uint64_t>(tps::whole_millis(latency->p99));
        line["p50_us"] = micros_of(latency->median);
        line["p99_us"] = micros_of(latency->p99);
    }
    line["cpu_user_s"] = seconds_of(usage.ru_utime);
    line["cpu_sys_s"] = seconds_of(usage.ru_stime);
    line["max_rss_kib"] = static_cast<std::int64_t>(usage.ru_maxrss);  // KiB on Linux
    line["rss_anon_kib"] = nullptr;
    if (const auto anonymous = anonymous_kib()) {
        line["rss_anon_kib"] = *anonymous;
    }
    line["connections_opened"] = tps::connections_opened(client);
    return line;
}

bool append_latencies(const std::string& path, const std::vector<tps::Duration>& latencies) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        return false;
    }
    bool written = true;
    for (const tps::Duration& latency : latencies) {
        written = std::fprintf(file, "%.3f\n", micros_of(latency) / 1e3) > 0 && written;
    }
    return std::fclose(file) == 0 && written;
}

int run_bursts(const BurstOptions& options) {
    tps::raise_descriptor_limit();
    auto loop = tps::EventLoop::start();
    if (!loop.ok()) {
        std::cerr << "tps_burst: " << tps::render_error_report(loop.error());
        return 1;
    }
    auto built = tps::build_http_client(
        *loop.value(),
        tps::HttpClientSettings{tps::REQUEST_TIMEOUT, options.concurrency, options.concurrency},
        [](const char* name) { return std::getenv(name); });
    if (!built.ok()) {
        std::cerr << "tps_burst: " << tps::render_error_report(built.error());
        return 1;
    }
    const tps::NodeApi api{std::move(built.value()), options.url};
    const auto wallets =
        std::make_shared<const tps::WalletList>(tps::derive_wallets(tps::WALLET_COUNT));

    if (options.warm > 0) {
        tps::run_benchmark("warm-up", options.warm,
                           std::make_shared<tps::Semaphore>(options.concurrency),
                           tps::workload(tps::Operation::mixing, api, wallets, tps::TEST_AMOUNT));
    }
    int status = 0;
    for (std::uint64_t burst = 0; burst < options.repeat && status == 0; ++burst) {
        const auto results = tps::run_benchmark(
            "burst", options.requests, std::make_shared<tps::Semaphore>(options.concurrency),
            tps::workload(tps::Operation::transaction, api, wallets, tps::TEST_AMOUNT));
        std::cout << boost::json::serialize(burst_line(results, *api.client)) << std::endl;
        if (!options.latencies_file.empty() &&
            !append_latencies(options.latencies_file, results.latencies)) {
            std::cerr << "tps_burst: cannot write " << options.latencies_file << "\n";
            status = 1;
        }
    }
    // A connection may still be swallowing an answer's body: stopping the loop closes it.
    loop.value()->stop();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << USAGE;
        return 2;
    }
    return run_bursts(*options);
}
