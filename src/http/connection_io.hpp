#pragma once

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "http/connection.hpp"

// Reading and writing a connection with as few system calls as the kernel allows: a plain
// socket is written at once, head and body in one gathered write.
namespace tps {

// Reads what the peer has sent into the connection's buffer, then calls
// `handler(boost::system::error_code)`; end of stream is boost::asio::error::eof. Asio tries a
// read at once only when the last read left nothing behind it; otherwise it waits for the
// socket to become readable without a system call of its own. On a reused connection, where
// the answer cannot be there yet, that is one read per answer and nothing else.
template <class Handler>
void read_more(const std::shared_ptr<Connection>& connection, Handler handler) {
    Connection& c = *connection;
    const std::size_t room = std::min(READ_CHUNK_BYTES, c.buffer.max_size() - c.buffer.size());
    if (room == 0) {
        handler(boost::beast::http::error::header_limit);
        return;
    }
    auto on_read = [connection, handler = std::move(handler)](boost::system::error_code error,
                                                              std::size_t bytes) mutable {
        connection->buffer.commit(bytes);
        handler(error);
    };
    if (c.tls) {
        c.tls->async_read_some(c.buffer.prepare(room), std::move(on_read));
    } else {
        c.socket.async_read_some(c.buffer.prepare(room), std::move(on_read));
    }
}

// Writes everything `serializer` holds, then calls `handler(boost::system::error_code)`,
// at once when the socket took it all (the usual case), else once it has.
template <class Serializer, class Handler>
void write_all(const std::shared_ptr<Connection>& connection, Serializer& serializer,
               Handler handler) {
    Connection& c = *connection;
    if (c.tls) {
        boost::beast::http::async_write(
            *c.tls, serializer,
            [handler = std::move(handler)](boost::system::error_code error, std::size_t) mutable {
                handler(error);
            });
        return;
    }
    boost::system::error_code error;
    while (!serializer.is_done()) {
        boost::beast::http::write_some(c.socket, serializer, error);
        if (error == boost::asio::error::would_block) {
            c.socket.async_wait(boost::asio::ip::tcp::socket::wait_write,
                                [connection, &serializer, handler = std::move(handler)](
                                    boost::system::error_code waited) mutable {
                                    if (waited) {
                                        handler(waited);
                                        return;
                                    }
                                    write_all(connection, serializer, std::move(handler));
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
