// What the two floors (tps_floor on epoll, tps_floor_uring on io_uring) share: their command
// line, the request they send, their connections, how they read an answer and the line they
// print at the end.
//
//   PROGRAM --port P --path PATH --body FILE --requests N --concurrency C [--latencies FILE]
//           [--look yes|no|watched|tried|nested] [--work yes|no]
//
// --look and --work are tps_floor's alone. Prints one JSON line:
// {"successful":N,"failed":N,"p50_us":X,"p99_us":X} (the reports' index rule: sorted, index
// n / 2 and floor(n x 0.99)); --latencies appends each successful request's latency in
// milliseconds, one a line. Exit status: 0 after the burst, 1 when a connection cannot even
// be made or the latencies cannot be written, 2 for an invalid command line.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace tps::bench {

struct FloorOptions {
    std::uint16_t port = 0;
    std::string path;
    std::string body;
    std::uint64_t requests = 0;
    std::uint64_t concurrency = 0;
    std::string latencies_file;
    bool look = false;     // look at a kept connection before using it again
    bool watched = false;  // and set its watch again, as a reactor that forgets readiness must
    bool tried = false;    // or try the answer's read once before waiting, as the same may
    bool nested = false;   // or keep the connections in a set of its own inside such a reactor
    bool work = false;     // make each request's body anew, as the benchmark does (floor.cpp)
};

inline std::optional<FloorOptions> parse_floor_options(int argc, char** argv) {
    FloorOptions options;
    const auto pairs = option_pairs(argc, argv);
    if (!pairs) {
        return std::nullopt;
    }
    for (const auto& [name, value] : *pairs) {
        if (name == "--path") {
            options.path = value;
        } else if (name == "--latencies") {
            options.latencies_file = value;
        } else if (name == "--look" && (value == "yes" || value == "no" || value == "watched" ||
                                        value == "tried" || value == "nested")) {
            options.look = value != "no";
            options.watched = value == "watched";
            options.tried = value == "tried";
            options.nested = value == "nested";
        } else if (name == "--work" && (value == "yes" || value == "no")) {
            options.work = value == "yes";
        } else if (name == "--body") {
            std::ifstream file{std::string(value)};
            if (!file) {
                return std::nullopt;
            }
            options.body.assign(std::istreambuf_iterator<char>(file), {});
        } else if (const auto number = positive_number(value)) {
            if (name == "--port" && *number <= 65535) {
                options.port = static_cast<std::uint16_t>(*number);
            } else if (name == "--requests") {
                options.requests = *number;
            } else if (name == "--concurrency") {
                options.concurrency = *number;
            } else {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    if (options.port == 0 || options.path.empty() || options.requests == 0 ||
        options.concurrency == 0) {
        return std::nullopt;
    }
    return options;
}

// `offers_look`: whether the program takes --look.
inline void print_floor_usage(const char* program, bool offers_look) {
    std::fprintf(stderr,
                 "Usage: %s --port P --path PATH --body FILE --requests N --concurrency C "
                 "[--latencies FILE]%s\n",
                 program,
                 offers_look ? " [--look yes|no|watched|tried|nested] [--work yes|no]" : "");
}

// A request's head up to its Content-Length value.
inline std::string floor_head_start(const FloorOptions& options) {
    return "POST " + options.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(options.port) +
           "\r\nContent-Type: application/json\r\nContent-Length: ";
}

// Every request of a burst: the same POST, written whole.
inline std::string floor_request(const FloorOptions& options) {
    return floor_head_start(options) + std::to_string(options.body.size()) + "\r\n\r\n" +
           options.body;
}

using FloorClock = std::chrono::steady_clock;

// A connection to the node on 127.0.0.1, made (blocking) before any request's clock starts,
// with Nagle's delay off; -1 when it cannot be made.
inline int connect_loopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request's answer as a floor reads it: Beast's parser fed straight from the socket's
// bytes, the clock stopped when the end of the head is parsed.
class FloorAnswer {
  public:
    enum class Fed { need_more, complete, invalid };

    // A new request: its clock starts now.
    void begin() {
        started_ = FloorClock::now();
        latency_ms_.reset();
        unparsed_.clear();
        parser_.emplace();
    }

    // Takes bytes read from the socket; `now` is when they were known to be there.
    Fed feed(const char* bytes, std::size_t size, FloorClock::time_point now) {
        namespace http = boost::beast::http;
        unparsed_.append(bytes, size);
        boost::beast::error_code error;
        while (!unparsed_.empty() && !parser_->is_done()) {
            const std::size_t used = parser_->put(boost::asio::buffer(unparsed_), error);
            unparsed_.erase(0, used);
            if (error == http::error::need_more) {
                break;  // the parser keeps nothing: the rest of the head comes next
            }
            if (error) {
                return Fed::invalid;
            }
            if (parser_->is_header_done() && !latency_ms_) {
                latency_ms_ = std::chrono::duration<double, std::milli>(now - started_).count();
            }
        }
        return parser_->is_done() ? Fed::complete : Fed::need_more;
    }

    // Of a complete answer: its latency when it is a success (2xx), else nothing.
    [[nodiscard]] std::optional<double> success_latency_ms() const {
        const unsigned status = parser_->get().result_int();
        return status >= 200 && status < 300 ? latency_ms_ : std::nullopt;
    }

    // Of a complete answer: whether its connection may carry the next request (kept alive,
    // and nothing came after the answer).
    [[nodiscard]] bool connection_reusable() const {
        return parser_->keep_alive() && unparsed_.empty();
    }

  private:
    FloorClock::time_point started_;
    std::optional<double> latency_ms_;
    std::string unparsed_;  // bytes the parser could not use yet: part of a head
    std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser_;
};

// Prints the burst's line and appends the latencies (ms, in the order the requests ended) to
// --latencies; the exit status.
inline int report_floor_burst(const FloorOptions& options, const char* program,
                              const std::vector<double>& latencies_ms) {
    std::vector<double> sorted = latencies_ms;
    std::sort(sorted.begin(), sorted.end());
    const std::uint64_t successful = sorted.size();
    const std::uint64_t failed = options.requests - successful;
    std::ostringstream line;
    line << R"({"successful":)" << successful << R"(,"failed":)" << failed;
    if (sorted.empty()) {
        line << R"(,"p50_us":null,"p99_us":null})";
    } else {
        const std::size_t p99 = std::min(sorted.size() - 1, sorted.size() * 99 / 100);
        line << R"(,"p50_us":)" << sorted[sorted.size() / 2] * 1e3 << R"(,"p99_us":)"
             << sorted[p99] * 1e3 << "}";
    }
    std::puts(line.str().c_str());
    if (!options.latencies_file.empty()) {
        std::FILE* file = std::fopen(options.latencies_file.c_str(), "a");
        bool written = file != nullptr;
        for (const double latency : latencies_ms) {
            written = written && std::fprintf(file, "%.3f\n", latency) > 0;
        }
        if (file == nullptr || std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "%s: the latencies could not be written\n", program);
            return 1;
        }
    }
    return 0;
}

}  // namespace tps::bench
