#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstdint>
#include <vector>

// The client's own epoll set for its plain-TCP connections, so that a read can wait for an
// answer without first trying the socket.
//
// Asio's reactor forgets a socket's readiness once an operation has used it: the next read
// either tries the socket first (a read that meets EAGAIN: the answer cannot be there yet) or
// sets the socket's watch again (an epoll_ctl). Either costs a system call per request. Here
// a connection is registered once, edge-triggered, and the set itself is one descriptor that
// Asio's reactor watches: set again once a wake-up, for every answer that came together, not
// once a request. (bench/floor.cpp measures the three ways side by side.) TLS connections
// stay on Asio's own waits: their reads go through the TLS stream.
namespace tps {

struct Connection;

// Loop thread only. Each registered connection holds its slot; the set holds a plain pointer
// to each, which the connection's close or destruction takes back.
class ReadinessSet {
  public:
    // Throws boost::system::system_error when the kernel gives no epoll set.
    explicit ReadinessSet(boost::asio::io_context& context);
    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;
    // Lets go of the connections still registered, dropping their waits without running them.
    ~ReadinessSet();

    // Registers the connected socket of `connection`, which from then on waits here for
    // readiness (Connection::on_readable); false when the kernel refuses, and the connection
    // then stays on Asio's waits.
    bool add(Connection& connection);

    // Takes `connection` out, before its socket closes: its wait, if one is set, ends with
    // operation_aborted in a handler of its own, as Asio's waits end when their socket closes.
    void remove(Connection& connection);

    // Takes out a connection that is being destroyed, whose wait (if any) is dropped unrun.
    void forget(Connection& connection);

    // Stops watching: no wait ends after this but by its connection's remove().
    void close();

  private:
    struct Slot {
        Connection* connection = nullptr;
        std::uint32_t generation = 0;  // told apart from the slot's earlier holders
    };

    void watch();
    void on_ready();
    void release(Connection& connection);

    boost::asio::io_context& context_;
    boost::asio::posix::stream_descriptor descriptor_;  // the epoll set
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_slots_;
    std::size_t registered_ = 0;
    bool watching_ = false;  // the wait on the set is pending
};

}  // namespace tps
