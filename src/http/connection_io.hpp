#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <span>
#include <system_error>
#include <tuple>
#include <utility>

#include "http/connection.hpp"
#include "http/handler_memory.hpp"

// Reading and writing a connection with as few system calls as the kernel allows: a plain
// socket is written at once, head and body in one write, and read when the client's
// readiness set says its answer is there.
namespace tps {

template <class Handler>
void read_ready(const std::shared_ptr<Connection>& connection, Handler handler);

// What one read may take: a chunk, or less when the buffer is nearly full.
inline std::size_t read_room(const Connection& c) {
    return std::min(READ_CHUNK_BYTES, c.buffer.max_size() - c.buffer.size());
}

// Reads what the peer has sent into the connection's buffer, then calls
// `handler(boost::system::error_code)`; end of stream is boost::asio::error::eof. The handler
// never runs before this returns, but for a buffer with no room left.
// - A connection in the client's readiness set waits there for its socket to turn readable,
//   without trying it first, unless something may be there already: then the read is tried in
//   a handler of its own.
// - Any other (a TLS one, or a plain one before its first request) reads through Asio, which
//   tries the read at once and waits for readiness only when nothing is there, unless another
//   wait on the socket (an idle watch that was set) is queued before it: then it waits behind
//   that one.
template <class Handler>
void read_more(const std::shared_ptr<Connection>& connection, Handler handler) {
    Connection& c = *connection;
    const std::size_t room = read_room(c);
    if (room == 0) {
        handler(boost::beast::http::error::header_limit);
        return;
    }
    if (c.readiness != nullptr) {
        if (c.may_be_readable) {
            boost::asio::post(
                c.socket.get_executor(),
                detail::with_kept_memory([connection, handler = std::move(handler)]() mutable {
                    read_ready(connection, std::move(handler));
                }));
            return;
        }
        c.on_readable = [connection,
                         handler = std::move(handler)](boost::system::error_code error) mutable {
            if (error) {
                handler(error);
                return;
            }
            read_ready(connection, std::move(handler));
        };
        return;
    }
    auto on_read = [connection, handler = std::move(handler)](boost::system::error_code error,
                                                              std::size_t bytes) mutable {
        connection->buffer.commit(bytes);
        handler(error);
    };
    if (c.tls) {
        c.tls->async_read_some(c.buffer.prepare(room),
                               detail::with_kept_memory(std::move(on_read)));
    } else {
        c.socket.async_read_some(c.buffer.prepare(room),
                                 detail::with_kept_memory(std::move(on_read)));
    }
}

// One read, without waiting, of a socket that the readiness set said may hold something. False
// when it holds nothing after all; else true with `error` saying what the read met: nothing
// (bytes were added to the buffer), end of stream, a failure, no room left in the buffer, or
// operation_aborted for a connection closed while the read was queued. A read that fills its
// room may have left more behind, which no new readiness will report: the next read tries at
// once.
inline bool read_now(Connection& c, boost::system::error_code& error) {
    if (!c.socket.is_open()) {
        error = boost::asio::error::operation_aborted;
        return true;
    }
    const std::size_t room = read_room(c);
    if (room == 0) {
        error = boost::beast::http::error::header_limit;
        return true;
    }
    ssize_t got = 0;
    do {
        got = ::recv(c.socket.native_handle(), c.buffer.prepare(room).data(), room, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        c.buffer.commit(static_cast<std::size_t>(got));
        c.may_be_readable = static_cast<std::size_t>(got) == room || c.peer_ended;
        error = {};
        return true;
    }
    if (got == 0) {
        error = boost::asio::error::eof;
        return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        c.may_be_readable = false;
        return false;
    }
    error = boost::system::error_code(errno, boost::asio::error::get_system_category());
    return true;
}

// read_now, handing what it met to `handler`; when the socket held nothing after all, the
// read waits in the set again.
template <class Handler>
void read_ready(const std::shared_ptr<Connection>& connection, Handler handler) {
    boost::system::error_code error;
    if (!read_now(*connection, error)) {
        read_more(connection, std::move(handler));
        return;
    }
    handler(error);
}

// Writes as much of `buffers` as a plain socket takes in one system call, head and body
// together; returns the bytes written, with `error` set when the write failed or would have
// blocked (then nothing was written). A request that fits `gathered` is copied there and sent
// as one piece: the kernel takes one piece for less than a list of them (no list to copy in
// and walk), and the copy costs less than the difference.
template <class Buffers>
std::size_t write_now(Connection& c, const Buffers& buffers, std::span<char> gathered,
                      boost::system::error_code& error) {
    const std::size_t total = boost::asio::buffer_size(buffers);
    ssize_t written = 0;
    if (total <= gathered.size()) {
        boost::asio::buffer_copy(boost::asio::buffer(gathered.data(), total), buffers);
        do {
            written = ::send(c.socket.native_handle(), gathered.data(), total, MSG_NOSIGNAL);
        } while (written < 0 && errno == EINTR);
    } else {
        std::array<iovec, std::tuple_size_v<Buffers>> pieces{};
        std::size_t count = 0;
        for (const boost::asio::const_buffer& buffer : buffers) {
            // iovec points to mutable bytes for readv; sendmsg only reads them.
            pieces[count].iov_base =
                const_cast<void*>(buffer.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
            pieces[count].iov_len = buffer.size();
            ++count;
        }
        msghdr message{};
        message.msg_iov = pieces.data();
        message.msg_iovlen = count;
        do {
            written = ::sendmsg(c.socket.native_handle(), &message, MSG_NOSIGNAL);
        } while (written < 0 && errno == EINTR);
    }
    if (written < 0) {
        error = errno == EAGAIN || errno == EWOULDBLOCK
                    ? boost::system::error_code(boost::asio::error::would_block)
                    : boost::system::error_code(errno, boost::asio::error::get_system_category());
        return 0;
    }
    error = {};
    return static_cast<std::size_t>(written);
}

// Writes what `unsent` still holds, consuming it as it goes, then calls
// `handler(boost::system::error_code)`: at once when the socket takes it all, else once it
// has. What write_now left, and a TLS connection's whole request. `unsent` must live until then.
template <class Buffers, class Handler>
void write_all(const std::shared_ptr<Connection>& connection,
               boost::beast::buffers_suffix<Buffers>& unsent, Handler handler) {
    Connection& c = *connection;
    if (c.tls) {
        boost::asio::async_write(
            *c.tls, unsent,
            [handler = std::move(handler)](boost::system::error_code error, std::size_t) mutable {
                handler(error);
            });
        return;
    }
    boost::system::error_code error;
    while (boost::asio::buffer_size(unsent) != 0) {
        const std::size_t written = c.socket.write_some(unsent, error);
        unsent.consume(written);
        if (error == boost::asio::error::would_block) {
            c.socket.async_wait(boost::asio::ip::tcp::socket::wait_write,
                                [connection, &unsent, handler = std::move(handler)](
                                    boost::system::error_code waited) mutable {
                                    if (waited) {
                                        handler(waited);
                                        return;
                                    }
                                    write_all(connection, unsent, std::move(handler));
                                });
            return;
        }
        if (error) {
            break;
        }
    }
    handler(error);
}

}  // namespace tps
