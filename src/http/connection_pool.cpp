#include "http/connection_pool.hpp"

#include <sys/socket.h>

#include <algorithm>

#include "http/connection_io.hpp"

namespace tps {
namespace {

// True when the peer has closed the connection, or sent something nobody asked for, while
// it sat idle: either way it cannot carry a request.
bool went_bad_while_idle(Connection& connection) {
    // Looked at below TLS too: whatever arrives unasked on an idle TLS connection is a
    // close_notify or worse.
    char byte = 0;
    const ssize_t peeked =
        ::recv(connection.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked >= 0;  // 0: closed; more: unexpected bytes; -1 with EAGAIN: alive
}

// Reads, without waiting, what the socket already holds: a body that came with the head, or
// right behind it, completes now and its connection is back in the pool before the next
// request looks for one. (Below TLS the bytes are records; the drain takes those.) False when
// what arrived is not a valid body.
bool take_what_has_arrived(Connection& connection) {
    if (connection.tls) {
        return true;
    }
    while (!connection.parser->is_done() && connection.parser->body_bytes() <= DRAIN_LIMIT_BYTES) {
        const std::size_t room =
            std::min(READ_CHUNK_BYTES, connection.buffer.max_size() - connection.buffer.size());
        boost::system::error_code error;
        const std::size_t bytes =
            connection.socket.read_some(connection.buffer.prepare(room), error);
        if (error) {
            return true;  // nothing more yet, or a failure that the drain meets again
        }
        connection.buffer.commit(bytes);
        if (parse_buffered(connection)) {
            return false;
        }
    }
    return true;
}

}  // namespace

ConnectionPool::ConnectionPool(boost::asio::io_context& context, std::uint64_t max_idle_per_origin,
                               std::chrono::milliseconds idle_lifetime)
    : context_(context),
      max_idle_per_origin_(max_idle_per_origin),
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
        const auto now = std::chrono::steady_clock::now();
        while (!stack.connections.empty()) {
            auto connection = std::move(stack.connections.back());
            stack.connections.pop_back();
            connection->deadline_link.unlink();
            if (now - connection->idle_since >= STALE_AFTER && went_bad_while_idle(*connection)) {
                close(*connection);
                continue;
            }
            return connection;
        }
        return nullptr;
    }
    return nullptr;
}

std::shared_ptr<Connection> ConnectionPool::open(const Origin& origin) {
    while (open_now_ >= max_idle_per_origin_ && !draining_.empty()) {
        close(draining_.oldest());
    }
    auto connection = std::make_shared<Connection>(context_, origin);
    opened_.fetch_add(1, std::memory_order_relaxed);
    ++open_now_;
    return connection;
}

void ConnectionPool::settle(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.closed) {
        return;
    }
    const AnswerParser& parser = *c.parser;
    if (!parser.is_done() && parser.keep_alive() && !parser.need_eof() &&
        !take_what_has_arrived(c)) {
        close(c);
        return;
    }
    if (parser.is_done()) {
        // Bytes beyond the answer would be read as the next request's answer.
        if (parser.keep_alive() && c.buffer.size() == 0) {
            keep_idle(connection);
        } else {
            close(c);
        }
        return;
    }
    if (!parser.keep_alive() || parser.need_eof() || parser.body_bytes() > DRAIN_LIMIT_BYTES) {
        close(c);
        return;
    }
    draining_.add(c, std::chrono::steady_clock::now() + DRAIN_DEADLINE);
    drain(connection);
}

void ConnectionPool::drain(const std::shared_ptr<Connection>& connection) {
    read_more(connection, [this, connection](boost::system::error_code error) {
        Connection& c = *connection;
        if (c.closed) {
            return;  // closed meanwhile: deadline, room for a new connection, or shutdown
        }
        if (!error) {
            error = parse_buffered(c);
        }
        if (error || c.parser->body_bytes() > DRAIN_LIMIT_BYTES) {
            close(c);
            return;
        }
        if (!c.parser->is_done()) {
            drain(connection);
            return;
        }
        c.deadline_link.unlink();
        settle(connection);
    });
}

void ConnectionPool::keep_idle(const std::shared_ptr<Connection>& connection) {
    IdleStack& stack = stack_for(connection->origin);
    if (stack.connections.size() >= max_idle_per_origin_) {
        close(*connection);
        return;
    }
    connection->parser.reset();
    connection->idle_since = std::chrono::steady_clock::now();
    idle_expiry_.add(*connection, connection->idle_since + idle_lifetime_);
    stack.connections.push_back(connection);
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
            return;
        }
    }
}

void ConnectionPool::close(Connection& connection) {
    if (connection.closed) {
        return;
    }
    connection.closed = true;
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
    while (!draining_.empty()) {
        close(draining_.oldest());
    }
    idle_expiry_.clear();
    draining_.clear();
}

}  // namespace tps
