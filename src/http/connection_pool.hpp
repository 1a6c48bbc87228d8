#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "http/connection.hpp"
#include "http/deadline_queue.hpp"

namespace tps {

// An answer's body is never read, but a small one that arrives promptly is swallowed so that
// its connection can serve the next request. A bigger or slower one costs its connection
// instead: the outcome is fixed at the head, so nothing waits for the rest.
inline constexpr std::uint64_t DRAIN_LIMIT_BYTES = std::uint64_t{64} * 1024;
inline constexpr std::chrono::milliseconds DRAIN_DEADLINE{200};
// An idle connection unused for this long is checked before reuse: the peer may have closed
// it meanwhile. Connections reused back to back within a burst are not (one system call
// fewer per request).
inline constexpr std::chrono::seconds STALE_AFTER{1};

// Every connection of one client: the idle ones (kept per origin, newest reused first), the
// ones swallowing the body of an answer already judged, and the count of all that are open.
// Loop thread only.
class ConnectionPool {
  public:
    // An idle connection is closed `idle_lifetime` after it was last used: really closed, not
    // merely skipped when the next request looks for one.
    ConnectionPool(boost::asio::io_context& context, std::uint64_t max_idle_per_origin,
                   std::chrono::milliseconds idle_lifetime);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool();

    // An idle connection to `origin`, or null when there is none.
    std::shared_ptr<Connection> take(const Origin& origin);

    // A new, unconnected connection to `origin`, counted as open. Connections still
    // swallowing a body are closed first, oldest first, while the open ones number
    // `max_idle_per_origin` or more: draining must never push the node's count of open
    // connections beyond what a full burst needs.
    std::shared_ptr<Connection> open(const Origin& origin);

    // After the head of an answer on `connection`: keeps it for reuse when the answer is
    // complete, lets it swallow a small body first, or closes it.
    void settle(const std::shared_ptr<Connection>& connection);

    // Closes `connection` (idempotent); whatever it was waiting for ends with an error.
    void close(Connection& connection);

    // Closes every connection the pool knows of: idle and draining.
    void close_all();

    // Connections opened so far; readable from any thread (reports of connection reuse).
    [[nodiscard]] std::uint64_t opened() const { return opened_.load(std::memory_order_relaxed); }

  private:
    struct IdleStack {
        Origin origin;
        std::vector<std::shared_ptr<Connection>> connections;  // newest last
    };

    void keep_idle(const std::shared_ptr<Connection>& connection);
    void drain(const std::shared_ptr<Connection>& connection);
    void expire_idle(Connection& connection);
    void remove_idle(Connection& connection);
    IdleStack& stack_for(const Origin& origin);

    boost::asio::io_context& context_;
    std::uint64_t max_idle_per_origin_;
    std::chrono::milliseconds idle_lifetime_;
    std::vector<IdleStack> idle_;  // few origins: one, in a run without redirects elsewhere
    DeadlineQueue<Connection> idle_expiry_;
    DeadlineQueue<Connection> draining_;  // owned by their pending reads
    std::atomic<std::uint64_t> opened_{0};
    std::uint64_t open_now_ = 0;
};

}  // namespace tps
