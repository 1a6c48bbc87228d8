#include "http/connection.hpp"

#include "http/readiness_set.hpp"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

// The life of a connection as a table: which state may follow which, checked at every move.
namespace tps {
namespace {

constexpr std::size_t STATE_COUNT = 6;

constexpr std::size_t index_of(ConnectionState state) {
    return static_cast<std::size_t>(state);
}

// ALLOWED[from][to]. Closing is allowed from everywhere (and again, harmlessly); a connection
// goes back to work only from idle, and only to the request that took it from the pool.
constexpr std::array<std::array<bool, STATE_COUNT>, STATE_COUNT> ALLOWED = {{
    //  connecting tunnelling busy   draining idle   closed
    {false, true, true, false, false, true},    // connecting
    {false, true, true, false, false, true},    // tunnelling: proxy tunnel, then TLS
    {false, false, false, true, true, true},    // busy
    {false, false, false, false, true, true},   // draining
    {false, false, true, false, false, true},   // idle
    {false, false, false, false, false, true},  // closed
}};

const char* name_of(ConnectionState state) {
    constexpr std::array<const char*, STATE_COUNT> NAMES = {"connecting", "tunnelling", "busy",
                                                            "draining",   "idle",       "closed"};
    return NAMES.at(index_of(state));
}

}  // namespace

Connection::~Connection() {
    if (readiness != nullptr) {
        readiness->forget(*this);
    }
}

bool can_enter(ConnectionState from, ConnectionState to) {
    return ALLOWED.at(index_of(from)).at(index_of(to));
}

void enter(Connection& connection, ConnectionState to) {
    if (!can_enter(connection.state, to)) {
        throw std::logic_error(std::string("a connection cannot go from ") +
                               name_of(connection.state) + " to " + name_of(to));
    }
    connection.state = to;
}

}  // namespace tps
