// The floor again, on io_uring instead of epoll: what one more request costs a client when its
// system calls are batched. One thread, one ring, C connections opened before the burst starts
// and kept alive. Each request is two entries submitted together, a send linked to the receive
// of its answer; the answers of one wake-up are parsed, and the follow-ups they start are
// submitted, by the next single io_uring_enter, which also waits for the next completions.
// The ring takes its completions' work only when the thread asks for completions (deferred
// task running, Linux 6.1), not on the way back from every system call; on an older kernel the
// floor says so and runs a plain ring.
//
// Its command line and output: floor_run.hpp; --look is the epoll floor's alone (a look is a
// read of its own, which is what this one does without). A request's clock starts when its
// entries are queued and stops when io_uring_enter returned with the completion that brought
// the end of its answer's head, the same time for every completion of one return.
#include <liburing.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "floor_run.hpp"

namespace {

using tps::bench::FloorAnswer;
using tps::bench::FloorClock;

struct Connection {
    int fd = -1;
    FloorAnswer answer;
    std::array<char, 4096> buffer{};
};

// A completion's user data: the connection's slot, and whether it is the send's.
constexpr std::uint64_t SEND_TAG = 1;

class Burst {
  public:
    Burst(const tps::bench::FloorOptions& options, io_uring& ring)
        : options_(options), ring_(ring), request_(tps::bench::floor_request(options)) {}

    // Runs the burst to its end; false when a connection cannot be made at all.
    bool run() {
        const std::uint64_t width = std::min(options_.concurrency, options_.requests);
        connections_ = std::vector<Connection>(width);  // parsers do not move
        for (Connection& c : connections_) {
            c.fd = tps::bench::connect_loopback(options_.port);
            if (c.fd < 0) {
                return false;
            }
        }
        for (std::size_t slot = 0; slot < width; ++slot) {
            if (!start(slot)) {
                return false;
            }
        }
        while (done_ < options_.requests) {
            __kernel_timespec ten_seconds{.tv_sec = 10, .tv_nsec = 0};
            io_uring_cqe* first = nullptr;
            const int waited =
                io_uring_submit_and_wait_timeout(&ring_, &first, 1, &ten_seconds, nullptr);
            const auto now = FloorClock::now();
            if (waited == -ETIME) {
                return true;  // nothing for 10 s: the rest count as failed
            }
            if (waited < 0 && waited != -EINTR) {
                return false;
            }
            unsigned head = 0;
            unsigned seen = 0;
            io_uring_cqe* cqe = nullptr;
            completions_.clear();
            io_uring_for_each_cqe(&ring_, head, cqe) {
                completions_.emplace_back(cqe->user_data, cqe->res);
                ++seen;
            }
            io_uring_cq_advance(&ring_, seen);
            for (const auto& [data, result] : completions_) {
                if (!serve(data, result, now)) {
                    return false;
                }
            }
        }
        return true;
    }

    std::vector<double> latencies_ms;  // of successful requests, in the order they ended

  private:
    io_uring_sqe* next_entry() {
        io_uring_sqe* entry = io_uring_get_sqe(&ring_);
        if (entry == nullptr) {
            io_uring_submit(&ring_);  // the ring is full: send what it holds on its way
            entry = io_uring_get_sqe(&ring_);
        }
        return entry;
    }

    bool queue_receive(std::size_t slot) {
        Connection& c = connections_[slot];
        io_uring_sqe* receive = next_entry();
        if (receive == nullptr) {
            return false;
        }
        io_uring_prep_recv(receive, c.fd, c.buffer.data(), c.buffer.size(), 0);
        io_uring_sqe_set_data64(receive, slot << 1U);
        return true;
    }

    bool start(std::size_t slot) {
        if (started_ == options_.requests) {
            return true;
        }
        ++started_;
        Connection& c = connections_[slot];
        c.answer.begin();
        if (c.fd < 0) {
            c.fd = tps::bench::connect_loopback(options_.port);
            if (c.fd < 0) {
                return false;
            }
        }
        // The send's completion is posted only when it fails; a failed or short send also
        // cancels the linked receive, whose completion then ends the request.
        io_uring_sqe* send = next_entry();
        if (send == nullptr) {
            return false;
        }
        io_uring_prep_send(send, c.fd, request_.data(), request_.size(), MSG_NOSIGNAL);
        send->flags |= IOSQE_IO_LINK | IOSQE_CQE_SKIP_SUCCESS;
        io_uring_sqe_set_data64(send, (slot << 1U) | SEND_TAG);
        return queue_receive(slot);
    }

    bool serve(std::uint64_t data, int result, FloorClock::time_point now) {
        const std::size_t slot = data >> 1U;
        if ((data & SEND_TAG) != 0) {
            return true;  // a failed send: its cancelled receive reports the request
        }
        if (result <= 0) {
            return fail(slot);
        }
        Connection& c = connections_[slot];
        switch (c.answer.feed(c.buffer.data(), static_cast<std::size_t>(result), now)) {
            case FloorAnswer::Fed::need_more:
                return queue_receive(slot);
            case FloorAnswer::Fed::invalid:
                return fail(slot);
            case FloorAnswer::Fed::complete:
                break;
        }
        ++done_;
        if (const auto latency = c.answer.success_latency_ms()) {
            latencies_ms.push_back(*latency);
        }
        if (!c.answer.connection_reusable()) {
            close(c.fd);
            c.fd = -1;
        }
        return start(slot);
    }

    bool fail(std::size_t slot) {
        Connection& c = connections_[slot];
        ++done_;
        close(c.fd);
        c.fd = -1;
        return start(slot);
    }

    const tps::bench::FloorOptions& options_;
    io_uring& ring_;
    std::string request_;
    std::vector<Connection> connections_;
    // One wake-up's completions, taken off the ring before they are served (serving queues
    // new entries, and may submit them when the ring is full).
    std::vector<std::pair<std::uint64_t, int>> completions_;
    std::uint64_t started_ = 0;
    std::uint64_t done_ = 0;
};

// A ring with room for every connection's two entries; deferred task running where the
// kernel has it.
bool open_ring(io_uring& ring, std::uint64_t width) {
    unsigned entries = 64;
    while (entries < 2 * width && entries < 32768) {
        entries *= 2;
    }
    io_uring_params deferred{};
    deferred.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    if (io_uring_queue_init_params(entries, &ring, &deferred) == 0) {
        return true;
    }
    std::fputs("tps_floor_uring: no deferred task running here; a plain ring\n", stderr);
    return io_uring_queue_init(entries, &ring, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = tps::bench::parse_floor_options(argc, argv);
    if (!options || options->look) {
        tps::bench::print_floor_usage("tps_floor_uring", false);
        return 2;
    }
    io_uring ring{};
    if (!open_ring(ring, std::min(options->concurrency, options->requests))) {
        std::fputs("tps_floor_uring: io_uring is not available\n", stderr);
        return 1;
    }
    Burst burst(*options, ring);
    const bool ran = burst.run();
    io_uring_queue_exit(&ring);
    if (!ran) {
        std::perror("tps_floor_uring");
        return 1;
    }
    return tps::bench::report_floor_burst(*options, "tps_floor_uring", burst.latencies_ms);
}
