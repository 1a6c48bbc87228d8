#include "http/connection_pool.hpp"

#include <sys/socket.h>

#include <algorithm>

#include <boost/asio/post.hpp>

#include "http/connection_io.hpp"

namespace tps {
namespace {

// True when something (a byte, a close, a reset) is already waiting beneath a TLS connection
// behind a complete answer. What arrived together with the answer's last bytes raises no
// readiness event of its own once those bytes have been read, so no wait armed afterwards
// would see it: the one look that finds it is made here, before the connection is offered to
// the next request. Whatever arrives unasked on a TLS connection is a close_notify or worse.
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

ConnectionPool::ConnectionPool(boost::asio::io_context& context, std::uint64_t max_idle,
                               std::uint64_t max_open, std::chrono::milliseconds idle_lifetime)
    : context_(context),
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
    idle_.push_back(IdleStack{origin, {}, {}});
    return idle_.back();
}

std::shared_ptr<Connection> ConnectionPool::take(const Origin& origin) {
    for (IdleStack& stack : idle_) {
        if (!(stack.origin == origin)) {
            continue;
        }
        // The newest one whose idle read is known to have found nothing when it was armed.
        if (stack.ready.empty()) {
            return nullptr;
        }
        auto connection = std::move(stack.ready.back());
        stack.ready.pop_back();
        --idle_now_;
        connection->deadline_link.unlink();
        if (connection->tls) {
            // Ends the idle spell's wait (no system call: the reactor drops it); its handler
            // finds the connection busy and does nothing.
            boost::system::error_code ignored;
            connection->socket.cancel(ignored);
        }
        // A plain connection's idle read stays armed: it takes the request's answer.
        enter(*connection, ConnectionState::busy);
        return connection;
    }
    return nullptr;
}

bool ConnectionPool::settling(const Origin& origin) const {
    for (const IdleStack& stack : idle_) {
        if (stack.origin == origin) {
            return !stack.settling.empty();
        }
    }
    return false;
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

void ConnectionPool::settle(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.state == ConnectionState::closed) {
        return;
    }
    const AnswerParser& parser = *c.answer.parser;
    // What already arrived is read at once, unless the connection is lost anyway.
    const bool body_failed =
        read_body(c.answer, c.buffer) ||
        (parser.keep_alive() && !parser.need_eof() && !take_what_has_arrived(c));
    switch (answer_end(parser, body_failed, c.buffer.size())) {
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
        switch (answer_end(*c.answer.parser, body_failed, c.buffer.size())) {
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
    if (c.buffer.size() != 0 || (c.tls && something_arrived(c))) {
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
    if (c.tls) {
        c.idle_confirmed = true;  // keep_or_close has looked beneath it
        stack_for(c.origin).ready.push_back(connection);
        watch_idle(connection);
        return;
    }
    if (!c.read_armed) {
        arm_idle_read(connection);
    }
    IdleStack& stack = stack_for(c.origin);
    (c.idle_confirmed ? stack.ready : stack.settling).push_back(connection);
}

// The one read a plain connection keeps armed from the moment it goes idle. Asio tries it at
// once, and that try is the look that finds whatever came in behind the answer (a close or a
// byte that arrived with the answer's last bytes raises no readiness event of its own): then
// its handler is queued before any request can take the connection, since requests start in
// handlers of their own, queued behind. Later arrivals complete it through the reactor, which
// watches the socket already. Either way, while the connection is idle, it closes the
// connection; once a request has taken it, it is that request's first read of its answer.
// No system call beyond the one the answer's read would have tried anyway.
void ConnectionPool::arm_idle_read(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    c.read_armed = true;
    c.idle_confirmed = false;
    c.socket.async_read_some(
        c.buffer.prepare(READ_CHUNK_BYTES),
        [this, connection](boost::system::error_code error, std::size_t bytes) {
            Connection& read = *connection;
            read.read_armed = false;
            read.buffer.commit(bytes);
            if (read.state == ConnectionState::busy) {
                auto deliver = std::move(read.on_answer_bytes);
                read.on_answer_bytes = nullptr;
                if (deliver) {
                    deliver(error);
                }
                return;
            }
            if (read.state == ConnectionState::idle) {
                close(read);        // a close, a reset or bytes nobody asked for
                remove_idle(read);  // may destroy it
            }
        });
    // Queued behind the read's own handler when the try found something: once this runs with
    // the connection still idle, the try found nothing, and a request may take it.
    boost::asio::post(context_, [this, connection, spell = c.idle_spells] {
        if (connection->state == ConnectionState::idle && connection->idle_spells == spell) {
            connection->idle_confirmed = true;
            confirm_idle(connection);
        }
    });
}

// Moves a connection whose idle read found nothing from its origin's settling ones to the
// newest of its ready ones.
void ConnectionPool::confirm_idle(const std::shared_ptr<Connection>& connection) {
    IdleStack& stack = stack_for(connection->origin);
    auto& settling = stack.settling;
    // Confirmed in the order they went idle: the one looked for is near the front.
    const auto found = std::find(settling.begin(), settling.end(), connection);
    if (found == settling.end()) {
        return;
    }
    std::iter_swap(found, std::prev(settling.end()));
    stack.ready.push_back(std::move(settling.back()));
    settling.pop_back();
}

// The watch on an idle TLS connection, whose reads go through the TLS stream: a wait on the
// socket beneath, armed once keep_or_close has made sure nothing had come before. It
// completes when the peer closes or resets the connection or sends anything at all, and then
// the connection is closed before any request can take it.
void ConnectionPool::watch_idle(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    c.socket.async_wait(
        boost::asio::ip::tcp::socket::wait_read,
        [this, connection, spell = c.idle_spells](boost::system::error_code) {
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
        for (auto* list : {&stack.ready, &stack.settling}) {
            const auto found =
                std::find_if(list->begin(), list->end(),
                             [&connection](const auto& kept) { return kept.get() == &connection; });
            if (found != list->end()) {
                list->erase(found);
                --idle_now_;
                return;
            }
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
        for (const auto& connection : stack.ready) {
            close(*connection);
        }
        for (const auto& connection : stack.settling) {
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
