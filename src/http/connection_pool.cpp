#include "http/connection_pool.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>

#include "http/connection_io.hpp"
#include "http/handler_memory.hpp"

// The client's connections between requests: kept idle and watched, looked at again when a
// request takes one, swallowing a small body after the verdict, closed at their limits.
namespace tps {
namespace {

// True when what the TLS stream holds goes beyond the answer just read: a record already
// handed to OpenSSL but not yet read through it (another answer, a close_notify), or the
// node's close_notify already taken in. The socket beneath cannot tell: those bytes left it
// with the answer's own.
bool tls_holds_more(Connection& connection) {
    SSL* ssl = connection.tls->native_handle();
    return SSL_pending(ssl) > 0 || BIO_pending(SSL_get_rbio(ssl)) > 0 ||
           (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
}

// True when nothing at all has arrived on an idle connection, as of this moment: no byte, no
// close and no reset in the socket, and nothing held in the TLS stream. One look into the
// socket that should find nothing (EAGAIN): the idle watch learns of an arrival only when the
// loop next asks the kernel, which under load can be many milliseconds after it came.
bool nothing_arrived(Connection& connection) {
    if (connection.tls && tls_holds_more(connection)) {
        return false;
    }
    char byte = 0;
    const ssize_t peeked =
        ::recv(connection.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Reads, without waiting, what the socket already holds: a body that came with the head, or
// right behind it, completes now and its connection is back in the pool before the next
// request looks for one. (Below TLS the bytes are records; the drain takes those.) False when
// what arrived is not a valid body, or when the buffer is full and the parser can use none
// of it: a loop that cannot make progress stops.
bool take_what_has_arrived(Connection& connection) {
    if (connection.tls) {
        return true;
    }
    const AnswerReading& reading = connection.answer;
    while (!reading.parser->is_done() && reading.body_taken <= DRAIN_LIMIT_BYTES) {
        const std::size_t room = read_room(connection);
        if (room == 0) {
            return false;
        }
        boost::system::error_code error;
        const std::size_t bytes =
            connection.socket.read_some(connection.buffer.prepare(room), error);
        if (error) {
            // Nothing more yet, or a failure that the drain meets again.
            connection.may_be_readable = error != boost::asio::error::would_block;
            return true;
        }
        connection.buffer.commit(bytes);
        connection.may_be_readable = bytes == room || connection.peer_ended;
        if (read_body(connection.answer, connection.buffer)) {
            return false;
        }
    }
    return true;
}

}  // namespace

ConnectionPool::ConnectionPool(boost::asio::io_context& context, std::uint64_t max_idle,
                               std::uint64_t max_open, std::chrono::milliseconds idle_lifetime)
    : context_(context),
      readiness_(context),
      max_idle_(max_idle),
      max_open_(max_open),
      idle_lifetime_(idle_lifetime),
      idle_expiry_(context, [this](Connection& connection) { expire_idle(connection); }),
      draining_(context, [this](Connection& connection) { close(connection); }) {}

ConnectionPool::~ConnectionPool() {
    close_all();
}

ConnectionPool::IdleStack& ConnectionPool::stack_for(const Origin& origin) {
    for (IdleStack& stack : idle_) {
        if (stack.origin == origin) {
            return stack;
        }
    }
    idle_.push_back(IdleStack{origin, {}});
    return idle_.back();
}

std::shared_ptr<Connection> ConnectionPool::take(const Origin& origin) {
    for (IdleStack& stack : idle_) {
        if (!(stack.origin == origin)) {
            continue;
        }
        while (!stack.connections.empty()) {
            auto connection = std::move(stack.connections.back());
            stack.connections.pop_back();
            --idle_now_;
            connection->deadline_link.unlink();
            connection->on_readable = {};  // the idle watch of a plain one, in the set
            if (nothing_arrived(*connection)) {
                // Nothing there as of this look: the answer's read waits for readiness. On a
                // TLS connection the idle watch stays set: the answer's read waits behind it,
                // without a try of its own, and the watch finds the connection busy.
                connection->may_be_readable = false;
                enter(*connection, ConnectionState::busy);
                return connection;
            }
            close(*connection);
        }
        return nullptr;
    }
    return nullptr;
}

std::shared_ptr<Connection> ConnectionPool::open(const Origin& origin) {
    while (open_now_ >= max_open_) {
        if (!draining_.empty()) {
            close(draining_.oldest());
        } else if (!idle_expiry_.empty()) {
            expire_idle(idle_expiry_.oldest());
        } else {
            break;
        }
    }
    auto connection = std::make_shared<Connection>(context_, origin);
    opened_.fetch_add(1, std::memory_order_relaxed);
    ++open_now_;
    return connection;
}

void ConnectionPool::connected(Connection& connection) {
    if (!connection.tls && connection.readiness == nullptr) {
        readiness_.add(connection);
    }
}

void ConnectionPool::settle(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.state == ConnectionState::closed) {
        return;
    }
    const AnswerParser& parser = *c.answer.parser;
    // What already arrived is read at once, unless the connection is lost anyway.
    const bool body_failed =
        read_body(c.answer, c.buffer) || (parser.persistent() && !take_what_has_arrived(c));
    switch (answer_end(c.answer, body_failed, c.buffer.size())) {
        case AnswerEnd::close:
            close(c);
            return;
        case AnswerEnd::keep:
            keep_or_close(connection);
            return;
        case AnswerEnd::drain:
            break;
    }
    enter(c, ConnectionState::draining);
    draining_.add(c, std::chrono::steady_clock::now() + DRAIN_DEADLINE);
    drain(connection);
}

void ConnectionPool::drain(const std::shared_ptr<Connection>& connection) {
    read_more(connection, [this, connection](boost::system::error_code error) {
        Connection& c = *connection;
        if (c.state != ConnectionState::draining) {
            return;  // closed meanwhile: deadline, room for a new connection, or shutdown
        }
        // A full buffer that the parser cannot use ends here too: read_more refuses to read
        // into no room.
        const bool body_failed = error || read_body(c.answer, c.buffer);
        switch (answer_end(c.answer, body_failed, c.buffer.size())) {
            case AnswerEnd::close:
                close(c);
                return;
            case AnswerEnd::drain:
                drain(connection);
                return;
            case AnswerEnd::keep:
                c.deadline_link.unlink();
                keep_or_close(connection);
                return;
        }
    });
}

void ConnectionPool::keep_or_close(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    // Bytes beyond the answer would be read as the next request's answer.
    if (c.buffer.size() != 0 || (c.tls && tls_holds_more(c))) {
        close(c);
        return;
    }
    keep_idle(connection);
}

void ConnectionPool::keep_idle(const std::shared_ptr<Connection>& connection) {
    if (idle_now_ >= max_idle_) {
        close(*connection);  // one more would exceed the limit
        return;
    }
    Connection& c = *connection;
    enter(c, ConnectionState::idle);
    c.answer.parser.reset();
    ++c.idle_spells;
    idle_expiry_.add(c, std::chrono::steady_clock::now() + idle_lifetime_);
    ++idle_now_;
    stack_for(c.origin).connections.push_back(connection);
    watch_idle(connection);
}

// The watch on an idle connection: a wait for the socket to turn readable, which a close, a
// reset or any byte does; then the connection is closed, unless a request has taken it
// meanwhile. A plain connection waits in the readiness set, which costs no system call; what
// may be there already (reported while nothing waited, or left behind a read that filled its
// room) is looked at first. A TLS one waits on Asio's reactor: setting the wait makes the kernel
// look at the socket at once (an epoll_ctl), so what came in together with the answer's last
// bytes is seen too, and the answer's read, queued behind it, is not tried before the answer
// can be there. Neither wait takes anything out of the socket, so whatever it saw is still
// there for take() to find if a request comes first. A wait can also end on a readiness
// reported for bytes a read already took: so the socket is looked at before the connection is
// given up, and a watch that found nothing is set again.
void ConnectionPool::watch_idle(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    auto ended = [this, connection, spell = c.idle_spells](boost::system::error_code error) {
        Connection& watched = *connection;
        if (watched.state != ConnectionState::idle || watched.idle_spells != spell) {
            return;  // taken by a request, or closed, meanwhile
        }
        if (!error && !watched.peer_ended && nothing_arrived(watched)) {
            watched.may_be_readable = false;
            watch_idle(connection);
            return;
        }
        expire_idle(watched);  // may destroy it
    };
    if (c.readiness == nullptr) {
        c.socket.async_wait(boost::asio::ip::tcp::socket::wait_read,
                            detail::with_kept_memory(std::move(ended)));
        return;
    }
    if (c.may_be_readable) {
        if (!nothing_arrived(c)) {
            expire_idle(c);  // may destroy it, but for the caller's own hold
            return;
        }
        c.may_be_readable = false;
    }
    c.on_readable = std::move(ended);
}

void ConnectionPool::expire_idle(Connection& connection) {
    close(connection);
    remove_idle(connection);  // may destroy it
}

void ConnectionPool::remove_idle(Connection& connection) {
    for (IdleStack& stack : idle_) {
        auto& list = stack.connections;
        const auto found = std::find_if(list.begin(), list.end(), [&connection](const auto& kept) {
            return kept.get() == &connection;
        });
        if (found != list.end()) {
            list.erase(found);
            --idle_now_;
            return;
        }
    }
}

void ConnectionPool::close(Connection& connection) {
    if (connection.state == ConnectionState::closed) {
        return;
    }
    enter(connection, ConnectionState::closed);
    connection.deadline_link.unlink();
    readiness_.remove(connection);  // before the socket's descriptor is free for another
    boost::system::error_code ignored;
    if (connection.tls && SSL_is_init_finished(connection.tls->native_handle()) != 0) {
        // The socket is non-blocking: this writes the close_notify if the socket takes it,
        // tries one read for the node's and returns, whatever either found.
        connection.tls->shutdown(ignored);
        ERR_clear_error();
    }
    connection.socket.close(ignored);
    --open_now_;
}

void ConnectionPool::close_all() {
    for (IdleStack& stack : idle_) {
        for (const auto& connection : stack.connections) {
            close(*connection);
        }
    }
    idle_.clear();
    idle_now_ = 0;
    while (!draining_.empty()) {
        close(draining_.oldest());
    }
    idle_expiry_.clear();
    draining_.clear();
    readiness_.close();
}

}  // namespace tps
