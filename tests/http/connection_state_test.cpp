// A connection's life: which moves are allowed, and that a forbidden one is refused loudly.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "http/connection.hpp"

namespace tps {
namespace {

using State = ConnectionState;

TEST(ConnectionStateTest, AConnectionGoesBackToWorkOnlyFromIdle) {
    struct Case {
        State from;
        State to;
        bool allowed;
    };
    const Case cases[] = {
        {State::connecting, State::tunnelling, true},
        {State::connecting, State::busy, true},
        {State::tunnelling, State::tunnelling, true},
        {State::tunnelling, State::busy, true},
        {State::busy, State::draining, true},
        {State::busy, State::idle, true},
        {State::draining, State::idle, true},
        {State::idle, State::busy, true},
        {State::idle, State::idle, false},
        {State::draining, State::busy, false},
        {State::busy, State::busy, false},
        {State::busy, State::connecting, false},
        {State::closed, State::idle, false},
        {State::closed, State::busy, false},
        {State::connecting, State::idle, false},
        {State::idle, State::draining, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.from)) + " -> " +
                     std::to_string(static_cast<int>(c.to)));
        EXPECT_EQ(can_enter(c.from, c.to), c.allowed);
    }
    for (const State from : {State::connecting, State::tunnelling, State::busy, State::draining,
                             State::idle, State::closed}) {
        EXPECT_TRUE(can_enter(from, State::closed));  // closing is always allowed, even twice
    }
}

TEST(ConnectionStateTest, AForbiddenMoveIsThrownAndLeavesTheStateAsItWas) {
    boost::asio::io_context context;
    Connection connection(context, Origin{});
    enter(connection, State::busy);
    EXPECT_THROW(enter(connection, State::connecting), std::logic_error);
    EXPECT_EQ(connection.state, State::busy);
}

}  // namespace
}  // namespace tps
