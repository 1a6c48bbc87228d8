#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "http/connection.hpp"
#include "http/deadline_queue.hpp"
#include "http/readiness_set.hpp"

namespace tps {

// How long a body still coming after the verdict may take (its size is held to
// DRAIN_LIMIT_BYTES) before its connection is closed instead.
inline constexpr std::chrono::milliseconds DRAIN_DEADLINE{200};
// Every connection of one client: the idle ones (kept per origin, newest reused first, each
// watched so that a close, a reset or an unasked byte closes it once the loop sees it, and
// every one looked at again when a request takes it), the ones swallowing the body of an
// answer already judged, and the count of all that are open. A plain connection is watched in
// the pool's readiness set, where its reads wait too; a TLS one on Asio's waits. The limits hold
// across origins together: the same node under two names is still one node. Loop thread only.
class ConnectionPool {
  public:
    // At most `max_idle` idle connections are kept (one more is closed instead); and once
    // `max_open` are open, a new one first closes those still swallowing a body, then idle
    // ones, oldest first. An idle connection is closed `idle_lifetime` after it was last used:
    // really closed, not merely skipped when the next request looks for one.
    ConnectionPool(boost::asio::io_context& context, std::uint64_t max_idle, std::uint64_t max_open,
                   std::chrono::milliseconds idle_lifetime);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool();

    // An idle connection to `origin`, now busy, or null when there is none. Nothing has
    // arrived on it since its last answer, as of now: not in the socket (one look, a system
    // call), not in the TLS stream's buffers. The request's write follows at once. One that
    // did receive something is closed and the next newest looked at.
    std::shared_ptr<Connection> take(const Origin& origin);

    // A new, unconnected connection to `origin`, counted as open. Connections still
    // swallowing a body, then idle ones, are closed first, oldest first, while the open ones
    // number `max_open` or more: neither must push the node's count of open
    // connections beyond what a full burst needs.
    std::shared_ptr<Connection> open(const Origin& origin);

    // A new connection is ready for its first request: a plain one joins the readiness set,
    // where its reads and its idle watch wait from now on.
    void connected(Connection& connection);

    // After the verdict on the head of an answer on `connection` (busy): keeps it for reuse
    // when the answer is complete, lets it swallow a small body first, or closes it.
    void settle(const std::shared_ptr<Connection>& connection);

    // Closes `connection` (idempotent); whatever it was waiting for ends with an error. A TLS
    // connection past its handshake first sends its close_notify, if the socket takes it at
    // once: the node's own close_notify is never waited for.
    void close(Connection& connection);

    // Closes every connection the pool knows of: idle and draining.
    void close_all();

    // Connections opened so far; readable from any thread (reports of connection reuse).
    [[nodiscard]] std::uint64_t opened() const { return opened_.load(std::memory_order_relaxed); }

  private:
    // The idle connections to one origin, newest last: the newest is reused first.
    struct IdleStack {
        Origin origin;
        std::vector<std::shared_ptr<Connection>> connections;
    };

    void keep_or_close(const std::shared_ptr<Connection>& connection);
    void keep_idle(const std::shared_ptr<Connection>& connection);
    void watch_idle(const std::shared_ptr<Connection>& connection);
    void drain(const std::shared_ptr<Connection>& connection);
    void expire_idle(Connection& connection);
    void remove_idle(Connection& connection);
    IdleStack& stack_for(const Origin& origin);

    boost::asio::io_context& context_;
    ReadinessSet readiness_;  // outlives the connections below, which it may point to
    std::uint64_t max_idle_;
    std::uint64_t max_open_;
    std::chrono::milliseconds idle_lifetime_;
    std::vector<IdleStack> idle_;  // few origins: one, in a run without redirects elsewhere
    DeadlineQueue<Connection> idle_expiry_;
    DeadlineQueue<Connection> draining_;  // owned by their pending reads
    std::atomic<std::uint64_t> opened_{0};
    std::uint64_t open_now_ = 0;
    std::uint64_t idle_now_ = 0;  // the connections in `idle_`, all origins together
};

}  // namespace tps
