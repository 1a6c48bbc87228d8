#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "http/answer_parser.hpp"
#include "http/deadline_queue.hpp"
#include "http/proxy.hpp"

namespace tps {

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

// One connection to the node (or to a proxy on its way there): the socket, the TLS stream
// when the origin is https, the bytes read but not yet parsed, and the parser of the answer
// it is reading. It belongs to one request at a time, then to the pool or to its drain.
struct Connection {
    Connection(boost::asio::io_context& context, Origin to)
        : socket(context), origin(std::move(to)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    boost::asio::ip::tcp::socket socket;
    std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls;
    boost::beast::flat_buffer buffer{MAX_HEAD_BYTES + READ_CHUNK_BYTES};
    std::optional<AnswerParser> parser;
    Origin origin;
    std::uint64_t requests_sent = 0;  // a connection with requests behind it is a reused one
    std::chrono::steady_clock::time_point idle_since;
    bool closed = false;

    // In the pool's idle queue (90 s) or its drain queue (200 ms), never both.
    DeadlineLink deadline_link;
    std::chrono::steady_clock::time_point deadline;
};

}  // namespace tps
