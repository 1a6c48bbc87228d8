// What the style of a request's road costs on Asio: callbacks, as the HTTP client is written,
// or C++20 coroutines (awaitables, each request spawned as its own task, as the client would
// start it). One exchange: a request written, then reads until its whole answer has come,
// with the same "is this wait still this request's?" check after every wait and one exit for
// success and one for failure. Both talk to the same answering end over a socket pair, in one
// thread, one exchange at a time, so the system calls are the same and what differs is the
// road's own work: instructions (run it under `perf stat -e instructions:u`) and allocations
// (counted here).
//
//   tps_async_style callbacks|coroutine [EXCHANGES]     (default 200000)
//
// Prints one line: the style, the exchanges, allocations per exchange.
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);
}

namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
using Error = boost::system::error_code;

constexpr std::size_t MESSAGE_BYTES = 64;
constexpr std::array<char, MESSAGE_BYTES> filled_with(char byte) {
    std::array<char, MESSAGE_BYTES> message{};
    message.fill(byte);
    return message;
}

constexpr auto REQUEST = filled_with('q');
constexpr auto ANSWER = filled_with('a');

struct Run {
    Socket& socket;
    std::uint64_t wanted;
    std::uint64_t finished = 0;
    std::uint64_t failed = 0;
    std::uint64_t current = 0;  // the exchange whose waits are live
};

// The answering end: reads one request, writes one answer, for ever.
struct Answerer {
    Socket& socket;
    std::array<char, MESSAGE_BYTES> request{};

    void read() {
        asio::async_read(socket, asio::buffer(request), [this](Error error, std::size_t) {
            if (!error) {
                asio::async_write(socket, asio::buffer(ANSWER), [this](Error again, std::size_t) {
                    if (!again) {
                        read();
                    }
                });
            }
        });
    }
};

// --- callbacks ---

struct Exchange {
    Run& run;
    std::uint64_t id;
    std::array<char, MESSAGE_BYTES> answer{};
    std::size_t got = 0;
};

void start_callbacks(Run& run);
void write_request(Run& run);

bool stale(const Exchange& exchange) {
    return exchange.run.current != exchange.id;
}

void finish(Exchange& exchange, bool ok) {
    Run& run = exchange.run;
    ++(ok ? run.finished : run.failed);
    ++run.current;
    if (run.finished + run.failed < run.wanted) {
        start_callbacks(run);
    }
}

void read_answer(const std::shared_ptr<Exchange>& exchange) {
    exchange->run.socket.async_read_some(
        asio::buffer(exchange->answer.data() + exchange->got, MESSAGE_BYTES - exchange->got),
        [exchange](Error error, std::size_t bytes) {
            if (stale(*exchange)) {
                return;
            }
            if (error) {
                finish(*exchange, false);
                return;
            }
            exchange->got += bytes;
            if (exchange->got < MESSAGE_BYTES) {
                read_answer(exchange);
                return;
            }
            finish(*exchange, true);
        });
}

// Each request starts from the loop's queue, as the client's do (and as co_spawn does).
void start_callbacks(Run& run) {
    asio::post(run.socket.get_executor(), [&run] { write_request(run); });
}

void write_request(Run& run) {
    auto exchange = std::make_shared<Exchange>(Exchange{run, run.current});
    asio::async_write(run.socket, asio::buffer(REQUEST),
                      [exchange](Error error, std::size_t /*bytes*/) {
                          if (stale(*exchange)) {
                              return;
                          }
                          if (error) {
                              finish(*exchange, false);
                              return;
                          }
                          read_answer(exchange);
                      });
}

// --- coroutine ---

constexpr auto USE_TUPLE = asio::as_tuple(asio::use_awaitable);

void start_coroutine(Run& run);

asio::awaitable<void> exchange_task(Run& run, std::uint64_t id) {
    const auto stale = [&] { return run.current != id; };
    bool ok = false;
    if (const auto [error, bytes] =
            co_await asio::async_write(run.socket, asio::buffer(REQUEST), USE_TUPLE);
        stale()) {
        co_return;
    } else if (!error) {
        std::array<char, MESSAGE_BYTES> answer{};
        std::size_t got = 0;
        while (true) {
            const auto [read_error, count] = co_await run.socket.async_read_some(
                asio::buffer(answer.data() + got, MESSAGE_BYTES - got), USE_TUPLE);
            if (stale()) {
                co_return;
            }
            if (read_error) {
                break;
            }
            got += count;
            if (got == MESSAGE_BYTES) {
                ok = true;
                break;
            }
        }
    }
    ++(ok ? run.finished : run.failed);
    ++run.current;
    if (run.finished + run.failed < run.wanted) {
        start_coroutine(run);
    }
}

void start_coroutine(Run& run) {
    asio::co_spawn(run.socket.get_executor(), exchange_task(run, run.current), asio::detached);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view style = argc > 1 ? argv[1] : "";
    if (style != "callbacks" && style != "coroutine") {
        std::fprintf(stderr, "usage: tps_async_style callbacks|coroutine [EXCHANGES]\n");
        return 2;
    }
    const std::uint64_t wanted = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200000;
    asio::io_context io(1);
    Socket client(io);
    Socket server(io);
    asio::local::connect_pair(client, server);
    Answerer answerer{server};
    answerer.read();
    Run run{client, wanted};
    const std::uint64_t before = allocations.load();
    if (style == "callbacks") {
        start_callbacks(run);
    } else {
        start_coroutine(run);
    }
    while (run.finished + run.failed < run.wanted && io.run_one() > 0) {
    }
    const std::uint64_t made = allocations.load() - before;
    std::printf("%.*s: %llu exchanges (%llu failed), %.2f allocations per exchange\n",
                static_cast<int>(style.size()), style.data(),
                static_cast<unsigned long long>(run.finished),
                static_cast<unsigned long long>(run.failed),
                static_cast<double>(made) / static_cast<double>(wanted));
    return run.failed == 0 ? 0 : 1;
}
