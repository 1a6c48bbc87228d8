#include "http/connection_pool.hpp"

#include <sys/socket.h>

#include <algorithm>

#include "http/connection_io.hpp"

namespace tps {
namespace {

// True when something (a byte, a close, a reset) is already waiting on the socket behind a
// complete answer. A close that came in right behind the answer's last byte raises no event
// of its own once that byte has been read, so no armed read would ever see it: the one look
// that finds it is made here, before the connection is offered to the next request. Looked
// at below TLS too: whatever arrives unasked on a TLS connection is a close_notify or worse.
bool something_arrived(Connection& connection) {
    char byte = 0;
    const ssize_t peeked =
        ::recv(connection.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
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
    const AnswerParser& parser = *connection.answer.parser;
    while (!parser.is_done() && parser.body_bytes() <= DRAIN_LIMIT_BYTES) {
        const std::size_t room =
            std::min(READ_CHUNK_BYTES, connection.buffer.max_size() - connection.buffer.size());
        if (room == 0) {
            return false;
        }
        boost::system::error_code error;
        const std::size_t bytes =
            connection.socket.read_some(connection.buffer.prepare(room), error);
        if (error) {
            return true;  // nothing more yet, or a failure that the drain meets again
        }
        connection.buffer.commit(bytes);
        if (read_body(connection.answer, connection.buffer)) {
            return false;
        }
    }
    return true;
}

}  // namespace

ConnectionPool::ConnectionPool(boost::asio::io_context& context, std::uint64_t max_connections,
                               std::chrono::milliseconds idle_lifetime)
    : context_(context),
      max_connections_(max_connections),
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
        if (stack.connections.empty()) {
            return nullptr;
        }
        auto connection = std::move(stack.connections.back());
        stack.connections.pop_back();
        --idle_now_;
        connection->deadline_link.unlink();
        // Ends the idle spell's read (no system call: the reactor drops it); its handler
        // finds the connection busy and does nothing.
        boost::system::error_code ignored;
        connection->socket.cancel(ignored);
        enter(*connection, ConnectionState::busy);
        return connection;
    }
    return nullptr;
}

std::shared_ptr<Connection> ConnectionPool::open(const Origin& origin) {
    while (open_now_ >= max_connections_) {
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

void ConnectionPool::settle(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.state == ConnectionState::closed) {
        return;
    }
    const AnswerParser& parser = *c.answer.parser;
    // A body that is not valid, or that only the peer's close can end, costs the connection.
    if (read_body(c.answer, c.buffer) || !parser.keep_alive() || parser.need_eof() ||
        !take_what_has_arrived(c) || parser.body_bytes() > DRAIN_LIMIT_BYTES) {
        close(c);
        return;
    }
    if (parser.is_done()) {
        keep_or_close(connection);
        return;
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
        if (!error) {
            error = read_body(c.answer, c.buffer);
        }
        // A full buffer that the parser cannot use ends here too: read_more refuses to read
        // into no room.
        if (error || c.answer.parser->body_bytes() > DRAIN_LIMIT_BYTES) {
            close(c);
            return;
        }
        if (!c.answer.parser->is_done()) {
            drain(connection);
            return;
        }
        c.deadline_link.unlink();
        keep_or_close(connection);
    });
}

void ConnectionPool::keep_or_close(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    // Bytes beyond the answer would be read as the next request's answer.
    if (c.buffer.size() != 0 || something_arrived(c)) {
        close(c);
        return;
    }
    keep_idle(connection);
}

void ConnectionPool::keep_idle(const std::shared_ptr<Connection>& connection) {
    if (idle_now_ >= max_connections_) {
        close(*connection);  // one more would exceed the limit
        return;
    }
    Connection& c = *connection;
    enter(c, ConnectionState::idle);
    c.answer.parser.reset();
    ++c.idle_spells;
    idle_expiry_.add(c, std::chrono::steady_clock::now() + idle_lifetime_);
    stack_for(c.origin).connections.push_back(connection);
    ++idle_now_;
    watch_idle(connection);
}

// A read armed on an idle connection. The reactor already watches the socket, so arming it
// costs no system call; it completes when the peer closes or resets the connection or sends
// anything at all, and then the connection is closed before any request can take it.
void ConnectionPool::watch_idle(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    c.socket.async_read_some(c.buffer.prepare(1), [this, connection, spell = c.idle_spells](
                                                      boost::system::error_code, std::size_t) {
        Connection& watched = *connection;
        if (watched.state != ConnectionState::idle || watched.idle_spells != spell) {
            return;  // taken by a request, or closed, meanwhile
        }
        close(watched);
        remove_idle(watched);  // may destroy it
    });
}

void ConnectionPool::expire_idle(Connection& connection) {
    close(connection);
    remove_idle(connection);  // may destroy it
}

void ConnectionPool::remove_idle(Connection& connection) {
    for (IdleStack& stack : idle_) {
        const auto found =
            std::find_if(stack.connections.begin(), stack.connections.end(),
                         [&connection](const auto& kept) { return kept.get() == &connection; });
        if (found != stack.connections.end()) {
            stack.connections.erase(found);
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
    boost::system::error_code ignored;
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
}

}  // namespace tps
