// The stand-in ledger node: a local HTTP/1.1 server with the ledger's four POST endpoints, used
// as the benchmark's demo target and as the fixture of its integration tests.
#include "answer.hpp"
#include "file_output.hpp"
#include "options.hpp"
#include "project_version.hpp"
#include "request_log.hpp"
#include "server.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>
#include <variant>
#include <vector>

namespace {

using stand_in::net::io_context;

// Serving a thousand connections needs a thousand descriptors; the soft limit may be lower
// than what the system allows.
void raise_descriptor_limit() {
    // Raises only the soft limit, up to the hard one, which needs no privilege; if either call
    // fails, the node simply runs on with the limit it has.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string endpoint_text(const stand_in::tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    const std::string host = endpoint.address().is_v6() ? "[" + address + "]" : address;
    return host + ":" + std::to_string(endpoint.port());
}

// Each behaviour with a body_size gets its padding body built once, at the same index in
// large_bodies. run calls this before the loop starts, so no other thread is reading the table
// yet.
void build_large_bodies(stand_in::Server& server) {
    for (std::size_t index = 0; index < server.options.behaviours.size(); ++index) {
        if (const auto size = server.options.behaviours.at(index).body_size) {
            server.large_bodies.at(index) =
                std::make_shared<const std::string>(stand_in::padding_body(*size));
        }
    }
}

int run(stand_in::Options options) {
    stand_in::Server server(std::move(options));
    build_large_bodies(server);
    // Refers to the options inside server, since the parameter was moved from above.
    const stand_in::Options& opts = server.options;
    if (!opts.log_file.empty() && !stand_in::open_request_log(server.log, opts.log_file)) {
        std::cerr << "tps_stand_in_node: cannot open log " << opts.log_file << ": "
                  << std::strerror(errno) << std::endl;
        return 1;
    }

    // Declared after server and so destroyed before it: work still queued after a forced stop
    // holds references to server.
    io_context io_context(static_cast<int>(opts.threads));
    stand_in::tcp::acceptor acceptor(io_context);

    // The first signal stops gracefully; a second one stops at once. Installed before anyone
    // can learn the port, so that a stop sent right after startup is never a kill.
    stand_in::net::signal_set signals(io_context, SIGINT, SIGTERM);
    // A named std::function, because the handler passes itself to async_wait again. It must
    // outlive the loop, and it captures locals by reference.
    std::function<void(const boost::system::error_code&, int)> on_signal =
        [&](const boost::system::error_code& ec, int) {
            // The wait was cancelled by the callback given to begin_stop; not waiting again lets
            // the loop run out of work.
            if (ec) {
                return;
            }
            if (server.stopping.load()) {
                io_context.stop();
                return;
            }
            // Armed again before begin_stop: with no connections open, the callback runs at once
            // and must find this wait to cancel, or the loop would never run out of work.
            signals.async_wait(on_signal);
            stand_in::begin_stop(server, io_context, acceptor, [&signals] {
                boost::system::error_code ignored;
                signals.cancel(ignored);
            });
        };
    signals.async_wait(on_signal);

    if (const std::string error = stand_in::open_acceptor(acceptor, opts.bind_address, opts.port);
        !error.empty()) {
        std::cerr << "tps_stand_in_node: " << error << std::endl;
        return 1;
    }
    // Read back from the socket, because with port 0 the system chooses the number.
    const stand_in::tcp::endpoint local = acceptor.local_endpoint();
    std::cout << "listening on " << endpoint_text(local) << std::endl;
    if (!opts.ready_file.empty()) {
        if (const std::string error = stand_in::write_file_atomically(
                opts.ready_file, std::to_string(local.port()) + "\n");
            !error.empty()) {
            std::cerr << "tps_stand_in_node: " << error << std::endl;
            return 1;
        }
    }

    // Only queued here; accepting begins once a thread calls io_context.run().
    stand_in::net::co_spawn(io_context, stand_in::accept_connections(server, io_context, acceptor),
                            stand_in::net::detached);

    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread runs the loop too: with threads at 4 there are 3
    // helpers.
    for (unsigned i = 1; i < opts.threads; ++i) {
        helpers.emplace_back([&io_context] { io_context.run(); });
    }
    io_context.run();
    for (std::thread& helper : helpers) {
        helper.join();
    }

    // The helpers have joined, so the counters no longer change. A failed stats file changes the
    // exit status but still lets the log be closed.
    int status = 0;
    if (!opts.stats_file.empty()) {
        if (const std::string error = stand_in::write_file_atomically(
                opts.stats_file, stand_in::stats_json(server.stats) + "\n");
            !error.empty()) {
            std::cerr << "tps_stand_in_node: " << error << std::endl;
            status = 1;
        }
    }
    stand_in::close_request_log(server.log);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A client that leaves must surface as a write error, not kill the node.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = stand_in::parse_command_line(arguments);
    if (std::holds_alternative<stand_in::HelpRequested>(parsed)) {
        std::cout << stand_in::usage_text();
        return 0;
    }
    if (std::holds_alternative<stand_in::VersionRequested>(parsed)) {
        std::cout << "tps_stand_in_node " << project::version << "\n";
        return 0;
    }
    // After this test Options is the only alternative left, so the std::get below finds it.
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "tps_stand_in_node: " << *error << "\nTry 'tps_stand_in_node --help'."
                  << std::endl;
        return 2;
    }
    raise_descriptor_limit();
    try {
        return run(std::move(std::get<stand_in::Options>(parsed)));
    } catch (const std::exception& error) {
        std::cerr << "tps_stand_in_node: " << error.what() << std::endl;
        return 1;
    }
}
