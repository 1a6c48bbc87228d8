// The least a client can do for one burst, as a floor to measure our load path against: one
// thread, one epoll set, C connections opened before the burst starts and kept alive,
// every request written in one call, every answer parsed by Beast's parser straight from the
// socket's bytes. No timers, no pool, no retries, no hand-over between threads.
//
// Its command line and output: floor_run.hpp.
//
// A request's clock starts when it is written and stops at the moment epoll_wait returned with the
// readiness that brought the end of its answer's head: every answer that became ready together is
// stamped with one time, whatever the order in which they are read. That is the earliest a
// client on this machine can know of an answer, which is what makes this a floor.
//
// --look yes adds what a client must do to trust a kept-alive connection: before one is used
// again, one read that should find nothing (a close or stray bytes that came with the answer's
// end raise no readiness of their own); one that finds anything closes it and opens another.
// That read is one system call a request more: the floor of a client that checks its
// connections, as ours does.
//
// --look watched adds, after the look, what a client built on a general-purpose reactor pays to
// have the next answer's read registered: the reactor forgets a socket's readiness once an
// operation has used it, so the next read on that socket either tries the socket first (a
// read that meets EAGAIN) or sets the socket's watch again (an epoll_ctl). Asio's epoll reactor,
// which ours runs on, is such a reactor. This floor pays the epoll_ctl, once a request.
//
// --look tried pays the other way instead, once a request: after the write, one read that
// meets EAGAIN (a peek, which costs the same and leaves an early answer to its readiness).
// Ours paid that one while its reads went through the reactor; the cheaper of the two is the
// least a client whose reads do can spend, where floor+look is the least any client can.
//
// --look nested is the way around both, which ours now takes for plain connections: the
// connections sit in an epoll set of their own, registered once, and that set is itself
// watched in the reactor's set, which must be set again (an epoll_ctl) once a wake-up, not
// once a request; a wake-up then also asks the inner set (an epoll_wait). The sockets stay
// registered in the reactor's set too, as Asio's are, and their readiness, which nothing
// waits for there, comes back from it as well.
//
// --work yes adds, to any of the above, the benchmark's own work for a request that is not the
// transport's: its body made anew when it starts, a transaction between the run's next two
// wallets stamped with that moment (the benchmark's own JSON and timestamp writers), and the
// head's Content-Length written for it. The --body file is then only the first request's.
// What ours spends beyond this floor is its transport, its permits and its latency records.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "floor_run.hpp"
#include "node_api/request_bodies.hpp"
#include "node_api/wallet.hpp"
#include "run_parameters.hpp"

namespace {

using tps::bench::FloorAnswer;
using tps::bench::FloorClock;

struct Connection {
    int fd = -1;
    std::size_t sent = 0;  // bytes of the request written so far
    FloorAnswer answer;
    std::string request;  // --work yes: the request it carries
};

// Marks in the outer set of --look nested: its inner set, and a socket's own registration.
constexpr std::uint64_t INNER_SET = UINT64_MAX;
constexpr std::uint64_t REACTOR_ONLY = UINT64_MAX - 1;

class Burst {
  public:
    Burst(const tps::bench::FloorOptions& options, int epoll)
        : options_(options),
          epoll_(epoll),
          inner_(options.nested ? epoll_create1(EPOLL_CLOEXEC) : -1),
          request_(tps::bench::floor_request(options)),
          head_start_(tps::bench::floor_head_start(options)),
          wallets_(options.work ? tps::derive_wallets(tps::WALLET_COUNT) : tps::WalletList{}) {}
    Burst(const Burst&) = delete;
    Burst& operator=(const Burst&) = delete;
    ~Burst() {
        if (inner_ >= 0) {
            close(inner_);
        }
    }

    // Runs the burst to its end; false when a socket cannot be made at all.
    bool run() {
        if (options_.nested && (inner_ < 0 || !rearm_inner(EPOLL_CTL_ADD))) {
            return false;
        }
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
            const auto now = FloorClock::now();
            if (ready <= 0) {
                if (ready == 0 || errno != EINTR) {
                    return true;  // nothing for 10 s: the rest count as failed
                }
                continue;
            }
            for (int index = 0; index < ready; ++index) {
                const epoll_event& event = events[static_cast<std::size_t>(index)];
                if (event.data.u64 == INNER_SET) {
                    serve_inner();
                } else if (event.data.u64 != REACTOR_ONLY) {
                    serve(event.data.u64, event.events, now);
                }
            }
        }
        return true;
    }

    std::vector<double> latencies_ms;  // of successful requests, in the order they ended

  private:
    // Everything the inner set holds ready, then the inner set's watch in the outer one set
    // again, once.
    void serve_inner() {
        std::array<epoll_event, 256> events{};
        int ready = 0;
        do {
            ready = epoll_wait(inner_, events.data(), events.size(), 0);
            const auto now = FloorClock::now();
            for (int index = 0; index < ready; ++index) {
                serve(events[static_cast<std::size_t>(index)].data.u64,
                      events[static_cast<std::size_t>(index)].events, now);
            }
        } while (ready == static_cast<int>(events.size()));
        rearm_inner(EPOLL_CTL_MOD);
    }

    bool rearm_inner(int operation) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLET;
        event.data.u64 = INNER_SET;
        return epoll_ctl(epoll_, operation, inner_, &event) == 0;
    }

    bool start(std::size_t slot) {
        if (started_ == options_.requests) {
            return true;
        }
        ++started_;
        Connection& c = connections_[slot];
        c.sent = 0;
        c.answer.begin();
        if (c.fd < 0 && !open_connection(slot)) {
            return false;
        }
        if (options_.work) {
            make_request(c);
        }
        write_request(slot);
        if (options_.tried && c.fd >= 0 && c.sent == request_of(c).size()) {
            char byte = 0;
            recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);  // the answer cannot be there yet
        }
        return true;
    }

    // Connected before the request's clock starts, once and for all: unlike ours, the floor's
    // latencies never include a connection's set-up (only after the node closed one).
    bool open_connection(std::size_t slot) {
        Connection& c = connections_[slot];
        c.fd = tps::bench::connect_loopback(options_.port);
        if (c.fd < 0) {
            return false;
        }
        fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        epoll_event event = events_of(slot);
        if (!options_.nested) {
            return epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event) == 0;
        }
        epoll_event in_reactor = events_of(REACTOR_ONLY);
        return epoll_ctl(inner_, EPOLL_CTL_ADD, c.fd, &event) == 0 &&
               epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &in_reactor) == 0;
    }

    static epoll_event events_of(std::uint64_t slot) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLET;
        event.data.u64 = slot;
        return event;
    }

    // The same registration again: the kernel looks at the socket anew, as Asio's reactor
    // makes it do when a wait is set on a socket with no operation queued.
    void watch_again(std::size_t slot) {
        epoll_event event = events_of(slot);
        epoll_ctl(epoll_, EPOLL_CTL_MOD, connections_[slot].fd, &event);
    }

    // --work yes: the request as the benchmark would make it now.
    void make_request(Connection& c) {
        const auto pair = tps::wallet_pair(wallets_, started_);
        tps::write_transaction_json(body_, pair->from, pair->to, tps::TEST_AMOUNT,
                                    std::chrono::system_clock::now());
        std::array<char, 20> digits{};
        char* digits_end =
            std::to_chars(digits.data(), digits.data() + digits.size(), body_.size()).ptr;
        c.request.assign(head_start_)
            .append(digits.data(), digits_end)
            .append("\r\n\r\n")
            .append(body_);
    }

    const std::string& request_of(const Connection& c) const {
        return options_.work ? c.request : request_;
    }

    bool write_request(std::size_t slot) {
        Connection& c = connections_[slot];
        const std::string& request = request_of(c);
        while (c.sent < request.size()) {
            const ssize_t written =
                send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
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

    void serve(std::uint64_t slot, std::uint32_t events, FloorClock::time_point now) {
        Connection& c = connections_[slot];
        if (c.fd < 0) {
            return;
        }
        if ((events & EPOLLERR) != 0) {
            fail(slot);
            return;
        }
        if (c.sent < request_of(c).size()) {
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
            switch (c.answer.feed(buffer.data(), static_cast<std::size_t>(got), now)) {
                case FloorAnswer::Fed::need_more:
                    continue;
                case FloorAnswer::Fed::invalid:
                    fail(slot);
                    return;
                case FloorAnswer::Fed::complete:
                    complete(slot);
                    return;
            }
        }
    }

    void complete(std::size_t slot) {
        Connection& c = connections_[slot];
        ++done_;
        if (const auto latency = c.answer.success_latency_ms()) {
            latencies_ms.push_back(*latency);
        }
        if (!c.answer.connection_reusable() || (options_.look && !idle_and_clean(c.fd))) {
            close(c.fd);
            c.fd = -1;
        } else if (options_.watched) {
            watch_again(slot);
        }
        start(slot);
    }

    // The look before reuse: true when the connection holds nothing more to read.
    static bool idle_and_clean(int fd) {
        char byte = 0;
        return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }

    void fail(std::size_t slot) {
        Connection& c = connections_[slot];
        ++done_;
        close(c.fd);
        c.fd = -1;
        start(slot);
    }

    const tps::bench::FloorOptions& options_;
    int epoll_;
    int inner_;                // --look nested: the set the connections sit in
    std::string request_;      // every request's, but with --work yes
    std::string head_start_;   // --work yes: each head up to its Content-Length value
    tps::WalletList wallets_;  // --work yes: the run's wallets, taken in pairs as it does
    std::string body_;         // --work yes: where each body is written
    std::vector<Connection> connections_;
    std::uint64_t started_ = 0;
    std::uint64_t done_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = tps::bench::parse_floor_options(argc, argv);
    if (!options) {
        tps::bench::print_floor_usage("tps_floor", true);
        return 2;
    }
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    Burst burst(*options, epoll);
    if (epoll < 0 || !burst.run()) {
        std::perror("tps_floor");
        return 1;
    }
    return tps::bench::report_floor_burst(*options, "tps_floor", burst.latencies_ms);
}
