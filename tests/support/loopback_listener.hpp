// The scaffolding of an in-process test server: a listener on 127.0.0.1 whose thread accepts
// connections and serves each on a thread of its own with blocking calls, until it stops.
// Stopping shuts down every socket the server still serves, which ends every blocked read and
// write at once, so a server needs no timers, and no event loop, to stop in time.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace tps::test {

// Called on a thread of its own with each accepted socket and its number (from 1, in accept
// order). It must give up when a read or a write fails. The socket is closed when it returns.
using ConnectionHandler = std::function<void(int socket, std::uint64_t number)>;

struct ServingThread {
    std::thread thread;
    bool done = false;  // guarded by the listener's mutex
};

struct LoopbackListener {
    int socket = -1;  // listening
    int wake = -1;    // an eventfd, written when the listener stops
    std::uint16_t port = 0;
    ConnectionHandler serve;
    std::thread acceptor;

    std::mutex mutex;
    bool stopping = false;
    std::uint64_t accepted = 0;
    std::vector<int> open_sockets;  // every socket still served: shut down when stopping
    std::list<ServingThread> threads;
};

// A socket listening on 127.0.0.1 on a free port, whose number goes to `port`. Throws
// std::runtime_error "<server> cannot listen on 127.0.0.1: <reason>".
int listen_on_loopback(std::string_view server, std::uint16_t& port);

// Listens (as listen_on_loopback) and accepts on a thread of its own until stop_listening.
// Writes to a connection the peer has closed fail instead of raising SIGPIPE, on every thread
// that serves.
void start_listening(LoopbackListener& listener, std::string_view server, ConnectionHandler serve);

// Counts a socket the server opened itself among those that stopping shuts down. False when
// the listener is stopping already: then nothing would, and the caller closes it at once.
bool track_socket(LoopbackListener& listener, int socket);
// Takes a socket out of that count, then closes it, so that stopping never shuts down a
// descriptor whose number was reused.
void close_tracked(LoopbackListener& listener, int socket);
bool is_stopping(LoopbackListener& listener);
// Connections accepted so far.
std::uint64_t accepted_count(LoopbackListener& listener);

// Stops accepting, shuts down every socket still served, joins every thread and closes the
// listener.
void stop_listening(LoopbackListener& listener);

// On the calling thread (and the threads it starts from now on), a write to a connection the
// peer has closed fails with EPIPE instead of raising SIGPIPE, which would end the test program.
void block_broken_pipe_signal();

}  // namespace tps::test
