#include "support/stand_in.hpp"

#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <thread>

#ifndef TPS_SUPPORT_STAND_IN_BINARY
#error "TPS_SUPPORT_STAND_IN_BINARY must name the built stand_in_node"
#endif

namespace tps::test {
namespace {

// The timeout message in the constructor spells out "10 s", so change both together.
constexpr auto READY_TIMEOUT = 10s;
constexpr auto POLL_INTERVAL = 10ms;

std::optional<std::uint16_t> parse_port(const std::string& text) {
    std::uint16_t port = 0;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, port);
    // The number must run to the end or to a newline: "8080\n" gives 8080, while empty text, "0",
    // "80x" and "70000" (too large for 16 bits) give none.
    if (ec != std::errc{} || port == 0 || (ptr != end && *ptr != '\n')) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::string default_stand_in_binary() {
    return TPS_SUPPORT_STAND_IN_BINARY;
}

StandIn::StandIn(std::vector<std::string> extra_args, std::string binary) {
    const std::filesystem::path& dir = directory.path;
    std::vector<std::string> argv = {std::move(binary),
                                     "--bind",
                                     "127.0.0.1",
                                     "--port",
                                     "0",
                                     "--ready-file",
                                     (dir / "ready").string(),
                                     "--log",
                                     (dir / "requests.jsonl").string(),
                                     "--stats-file",
                                     (dir / "stats.json").string()};
    // Added last, after the defaults, so a test can pass a second `--bind`.
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    pid = spawn_process(argv, dir / "stdout.txt", dir / "stderr.txt");

    const auto deadline = std::chrono::steady_clock::now() + READY_TIMEOUT;
    while (true) {
        if (const auto port = parse_port(read_text_file(dir / "ready"))) {
            port_number = *port;
            return;
        }
        if (const auto code = wait_for_exit(pid, 0ms)) {
            exit_code = code;
            throw std::runtime_error("stand-in node exited with status " + std::to_string(*code) +
                                     " before listening: " + stderr_text());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // A constructor that throws gets no destructor call, so the child has to be stopped
            // here or it would outlive the test.
            exit_code = stop_process(pid, 1s);
            throw std::runtime_error("stand-in node not listening after 10 s: " + stderr_text());
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

StandIn::~StandIn() {
    if (!exit_code) {
        stop();
    }
}

std::string StandIn::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_number);
}

StandInStats StandIn::stats() const {
    const HttpReply reply = http_get(port_number, "/__stand_in/stats", 5s);
    // `ok()` false carries an error text instead of a status, hence the two forms of the message.
    if (!reply.ok() || reply.status != 200) {
        throw std::runtime_error(
            "stand-in stats unavailable: " +
            (reply.ok() ? "status " + std::to_string(reply.status) : reply.error));
    }
    return parse_stand_in_stats(reply.body);
}

StandInStats StandIn::wait_for_stats(const std::function<bool(const StandInStats&)>& done,
                                     std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        StandInStats current = stats();
        // The condition is tried at least once, even with a zero timeout. When time runs out the
        // last counters are returned without an error, so callers must check them.
        if (done(current) || std::chrono::steady_clock::now() >= deadline) {
            return current;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

std::vector<LoggedRequest> StandIn::requests() const {
    return parse_request_log(read_text_file(directory.path / "requests.jsonl"));
}

int StandIn::stop(std::chrono::milliseconds grace) {
    // A later call returns the first status again and ignores `grace`.
    if (!exit_code) {
        exit_code = stop_process(pid, grace);
    }
    return *exit_code;
}

std::optional<StandInStats> StandIn::final_stats() const {
    const std::string text = read_text_file(directory.path / "stats.json");
    // None while the node has not been stopped, and none if it ended without leaving any counters.
    if (!exit_code || text.empty()) {
        return std::nullopt;
    }
    return parse_stand_in_stats(text);
}

std::string StandIn::stderr_text() const {
    return read_text_file(directory.path / "stderr.txt");
}

}  // namespace tps::test
