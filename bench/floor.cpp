// The least a client can do for one burst, as a floor to measure our load path against: one
// thread, one epoll set, C connections opened before the burst starts and kept alive,
// every request written in one call, every answer parsed by Beast's parser straight from the
// socket's bytes. No timers, no pool, no retries, no hand-over between threads.
//
//   tps_floor --port P --path PATH --body FILE --requests N --concurrency C [--latencies FILE]
//
// A request's clock starts when it is written and stops at the moment epoll_wait returned with the
// readiness that brought the end of its answer's head: every answer that became ready together is
// stamped with one time, whatever the order in which they are read. That is the earliest a
// client on this machine can know of an answer, which is what makes this a floor.
//
// Prints one JSON line: {"successful":N,"failed":N,"p50_us":X,"p99_us":X} (the reports' index
// rule: sorted, index n / 2 and floor(n x 0.99)); --latencies appends each successful
// request's latency in milliseconds, one a line. Exit status: 0 after the burst, 1 when a
// connection cannot even be made or the latencies cannot be written, 2 for an invalid command
// line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"

namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

struct Options {
    std::uint16_t port = 0;
    std::string path;
    std::string body;
    std::uint64_t requests = 0;
    std::uint64_t concurrency = 0;
    std::string latencies_file;
};

struct Connection {
    int fd = -1;
    std::size_t sent = 0;  // bytes of the request written so far
    Clock::time_point started;
    std::optional<http::response_parser<http::string_body>> parser;
    std::string unparsed;  // bytes the parser could not use yet: part of a head
    bool head_seen = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    const auto pairs = tps::bench::option_pairs(argc, argv);
    if (!pairs) {
        return std::nullopt;
    }
    for (const auto& [name, value] : *pairs) {
        if (name == "--path") {
            options.path = value;
        } else if (name == "--latencies") {
            options.latencies_file = value;
        } else if (name == "--body") {
            std::ifstream file{std::string(value)};
            if (!file) {
                return std::nullopt;
            }
            options.body.assign(std::istreambuf_iterator<char>(file), {});
        } else if (const auto number = tps::bench::positive_number(value)) {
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

class Burst {
  public:
    Burst(const Options& options, int epoll)
        : options_(options),
          epoll_(epoll),
          request_("POST " + options.path +
                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(options.port) +
                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(options.body.size()) + "\r\n\r\n" + options.body) {}

    // Runs the burst to its end; false when a socket cannot be made at all.
    bool run() {
        const std::uint64_t width = std::min(options_.concurrency, options_.requests);
        connections_ = std::vector<Connection>(width);  // parsers do not move
        for (std::size_t slot = 0; slot < width; ++slot) {
            if (!open_connection(slot)) {
                return false;
            }
        }
        for (std::size_t slot = 0; slot < width; ++slot) {
            if (!start(slot)) {
                return false;
            }
        }
        std::array<epoll_event, 256> events{};
        while (done_ < options_.requests) {
            const int ready = epoll_wait(epoll_, events.data(), events.size(), 10'000);
            const auto now = Clock::now();
            if (ready <= 0) {
                if (ready == 0 || errno != EINTR) {
                    return true;  // nothing for 10 s: the rest count as failed
                }
                continue;
            }
            for (int index = 0; index < ready; ++index) {
                serve(events[static_cast<std::size_t>(index)].data.u64,
                      events[static_cast<std::size_t>(index)].events, now);
            }
        }
        return true;
    }

    std::vector<double> latencies_ms;  // of successful requests, in the order they ended

  private:
    bool start(std::size_t slot) {
        if (started_ == options_.requests) {
            return true;
        }
        ++started_;
        Connection& c = connections_[slot];
        c.started = Clock::now();
        c.sent = 0;
        c.head_seen = false;
        c.unparsed.clear();
        c.parser.emplace();
        if (c.fd < 0 && !open_connection(slot)) {
            return false;
        }
        return write_request(slot);
    }

    // Connected before the request's clock starts, once and for all: unlike ours, the floor's
    // latencies never include a connection's set-up (only after the node closed one).
    bool open_connection(std::size_t slot) {
        Connection& c = connections_[slot];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.fd < 0) {
            return false;
        }
        const int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(options_.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLET;
        event.data.u64 = slot;
        return epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event) == 0;
    }

    bool write_request(std::size_t slot) {
        Connection& c = connections_[slot];
        while (c.sent < request_.size()) {
            const ssize_t written =
                send(c.fd, request_.data() + c.sent, request_.size() - c.sent, MSG_NOSIGNAL);
            if (written < 0) {
                if (errno != EAGAIN) {
                    fail(slot);
                }
                return true;
            }
            c.sent += static_cast<std::size_t>(written);
        }
        return true;
    }

    void serve(std::uint64_t slot, std::uint32_t events, Clock::time_point now) {
        Connection& c = connections_[slot];
        if (c.fd < 0) {
            return;
        }
        if ((events & EPOLLERR) != 0) {
            fail(slot);
            return;
        }
        if (c.sent < request_.size()) {
            write_request(slot);
            return;
        }
        std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t got = recv(c.fd, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EAGAIN) {
                return;
            }
            if (got <= 0) {
                fail(slot);
                return;
            }
            c.unparsed.append(buffer.data(), static_cast<std::size_t>(got));
            boost::beast::error_code error;
            while (!c.unparsed.empty() && !c.parser->is_done()) {
                const std::size_t used = c.parser->put(boost::asio::buffer(c.unparsed), error);
                c.unparsed.erase(0, used);
                if (error == http::error::need_more) {
                    break;  // the parser keeps nothing: the rest of the head comes next
                }
                if (error) {
                    fail(slot);
                    return;
                }
                if (c.parser->is_header_done() && !c.head_seen) {
                    c.head_seen = true;
                    const std::chrono::duration<double, std::milli> latency = now - c.started;
                    latencies_ms.push_back(latency.count());
                }
            }
            if (c.parser->is_done()) {
                ++done_;
                const unsigned status = c.parser->get().result_int();
                if (status < 200 || status >= 300) {
                    latencies_ms.pop_back();
                }
                if (!c.parser->keep_alive() || !c.unparsed.empty()) {
                    close(c.fd);
                    c.fd = -1;
                }
                start(slot);
                return;
            }
        }
    }

    void fail(std::size_t slot) {
        Connection& c = connections_[slot];
        if (c.head_seen) {
            latencies_ms.pop_back();
        }
        ++done_;
        close(c.fd);
        c.fd = -1;
        start(slot);
    }

    const Options& options_;
    int epoll_;
    std::string request_;
    std::vector<Connection> connections_;
    std::uint64_t started_ = 0;
    std::uint64_t done_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fputs(
            "Usage: tps_floor --port P --path PATH --body FILE --requests N --concurrency C "
            "[--latencies FILE]\n",
            stderr);
        return 2;
    }
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    Burst burst(*options, epoll);
    if (epoll < 0 || !burst.run()) {
        std::perror("tps_floor");
        return 1;
    }
    std::vector<double> sorted = burst.latencies_ms;
    std::sort(sorted.begin(), sorted.end());
    const std::uint64_t successful = sorted.size();
    const std::uint64_t failed = options->requests - successful;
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
    if (!options->latencies_file.empty()) {
        std::FILE* file = std::fopen(options->latencies_file.c_str(), "a");
        bool written = file != nullptr;
        for (const double latency : burst.latencies_ms) {
            written = written && std::fprintf(file, "%.3f\n", latency) > 0;
        }
        if (file == nullptr || std::fclose(file) != 0 || !written) {
            std::perror("tps_floor: latencies");
            return 1;
        }
    }
    return 0;
}
