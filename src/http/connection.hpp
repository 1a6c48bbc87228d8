#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/small_callable.hpp"
#include "http/answer_reader.hpp"
#include "http/deadline_queue.hpp"
#include "http/proxy.hpp"

namespace tps {

class ReadinessSet;

// Bytes asked of the socket per read: a typical answer's head and small body in one go.
inline constexpr std::size_t READ_CHUNK_BYTES = 2048;

// Where a connection leads: connections are pooled and reused per origin and proxy.
struct Origin {
    bool https = false;
    std::string host;  // as the URL names it, without brackets around an IPv6 address
    std::uint16_t port = 0;
    const Proxy* proxy = nullptr;  // the client's own parsed proxy, or none

    [[nodiscard]] bool operator==(const Origin&) const = default;
};

// Where a connection is in its life. One request at a time carries it from connecting to
// busy; between requests it is draining (the body of an answer already judged) or idle (in
// the pool, watched); closed is final. enter() holds the allowed moves.
enum class ConnectionState {
    connecting,  // the socket is being connected, to the node or to a proxy
    tunnelling,  // through a proxy's tunnel and into TLS, as far as either applies
    busy,        // a request's head and body going out, its answer coming in
    draining,    // swallowing the body of an answer whose head has been judged
    idle,        // in the pool, watched: anything that arrives closes it
    closed,      // the socket is closed; whatever waited on it ends with an error
};

// One connection to the node (or to a proxy on its way there): the socket, the TLS stream
// when the origin is https, the bytes read but not yet parsed, and the parser of the answer
// it is reading. It belongs to one request at a time, then to the pool or to its drain.
struct Connection {
    // A wait for the socket to turn readable: room for a read's handler and what it holds.
    using ReadinessWait = SmallCallable<void(boost::system::error_code), 64>;

    Connection(boost::asio::io_context& context, Origin to)
        : socket(context), origin(std::move(to)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    boost::asio::ip::tcp::socket socket;
    std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls;
    boost::beast::flat_buffer buffer{MAX_HEAD_BYTES + READ_CHUNK_BYTES};
    AnswerReading answer;  // of the request it carries, or of the body it drains
    // Taken as connected once the socket turned writable, without asking the socket for the
    // connect's outcome: a failed connect makes the first write fail with its error. Until
    // that write has gone out, a failure to write is a failure to connect.
    bool connect_unconfirmed = false;
    Origin origin;
    std::uint64_t requests_sent = 0;  // a connection with requests behind it is a reused one
    ConnectionState state = ConnectionState::connecting;
    // Counts the times the connection went idle: the watch set for one idle spell must not
    // act on a later one.
    std::uint64_t idle_spells = 0;

    // A plain connection, from its first request on, is registered in the client's own
    // readiness set (readiness_set.hpp), where its reads wait: `on_readable`, the one read or
    // idle watch waiting, runs when the set reports the socket readable. `may_be_readable`:
    // bytes or an end may be there that no read has met yet, so a read tries the socket at
    // once (every read that leaves nothing behind clears it). `peer_ended`: a close, a reset
    // or an error was reported, after which a read never waits.
    ReadinessSet* readiness = nullptr;
    std::uint32_t readiness_slot = 0;
    bool may_be_readable = true;
    bool peer_ended = false;
    ReadinessWait on_readable;

    // In the pool's idle queue (90 s) or its drain queue (200 ms), never both.
    DeadlineLink deadline_link;
    std::chrono::steady_clock::time_point deadline;
};

// True when a connection in state `from` may move to `to`.
[[nodiscard]] bool can_enter(ConnectionState from, ConnectionState to);

// Moves `connection` to `to`; a move that the connection's life does not allow is a fault of
// the transport, thrown as std::logic_error so that it ends the request that made it.
void enter(Connection& connection, ConnectionState to);

}  // namespace tps
