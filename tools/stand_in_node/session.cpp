#include "session.hpp"

#include "answer.hpp"
#include "connection_io.hpp"
#include "decision.hpp"
#include "endpoints.hpp"
#include "idle.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace stand_in {
namespace {

namespace beast = boost::beast;
using namespace std::chrono_literals;

// Large enough for any sane request; what is larger is refused without being buffered.
constexpr std::uint32_t HEADER_LIMIT = std::uint32_t{16} * 1024;
constexpr std::uint64_t BODY_LIMIT = std::uint64_t{64} * 1024;
constexpr std::size_t READ_BUFFER_LIMIT = std::size_t{256} * 1024;
constexpr auto ENDLESS_BODY_TICK = 100ms;
// The interim flood: this many "100 Continue" heads at a time, one batch per tick. Paced, so
// that a client that reads them for ever costs a trickle of work, not a spinning core.
constexpr std::size_t FLOOD_BATCH = 64;
constexpr auto FLOOD_TICK = 10ms;

struct Received {
    Request request;
    Endpoint endpoint = Endpoint::other;
    std::int64_t arrival_ns = 0;
};

std::chrono::microseconds pick_delay(const DelayRange& delay) {
    if (delay.min_ms == delay.max_ms) {
        return std::chrono::milliseconds(delay.min_ms);
    }
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::int64_t> microseconds(std::int64_t{delay.min_ms} * 1000,
                                                             std::int64_t{delay.max_ms} * 1000);
    return std::chrono::microseconds(microseconds(engine));
}

// Writes the request's log line, when there is a log.
void record(Server& server, const Connection& connection, const Received& received,
            std::optional<std::int64_t> answer_ns, std::optional<unsigned> status,
            std::string_view outcome) {
    if (server.log.file == nullptr) {
        return;
    }
    const Request& request = received.request;
    LogEntry entry;
    entry.arrival_ns = received.arrival_ns;
    entry.answer_ns = answer_ns;
    entry.connection = connection.id;
    entry.method = std::string(request.method_string());
    entry.target = std::string(request.target());
    entry.version =
        std::to_string(request.version() / 10) + "." + std::to_string(request.version() % 10);
    for (const auto& field : request) {
        entry.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    entry.body = request.body();
    entry.endpoint = endpoint_name(received.endpoint);
    entry.status = status;
    entry.outcome = outcome;
    write_log_entry(server.log, entry);
}

// Writes the answer; to a HEAD request only its head, which tells how long the body would be.
net::awaitable<beast::error_code> write_answer(Connection& connection, Answer& answer,
                                               const Request& request) {
    if (request.method() == http::verb::head) {
        http::response_serializer<http::span_body<const char>> serializer{answer};
        const auto [ec, count] =
            co_await http::async_write_header(connection.socket, serializer, USE_TUPLE);
        co_return ec;
    }
    const auto [ec, count] = co_await http::async_write(connection.socket, answer, USE_TUPLE);
    co_return ec;
}

// After an answer was written (or failed to be): whether the connection stays open for the
// next request. One that says Connection: close is closed gracefully, so the answer arrives.
net::awaitable<bool> keep_open_after(Connection& connection, const Answer& answer,
                                     beast::error_code written) {
    if (written) {
        co_return false;
    }
    if (!answer.keep_alive()) {
        co_await close_gracefully(connection);
        co_return false;
    }
    co_return true;
}

// Writes the answer; whether the connection stays open for the next request.
net::awaitable<bool> write_and_keep_open(Connection& connection, Answer& answer,
                                         const Request& request) {
    const beast::error_code ec = co_await write_answer(connection, answer, request);
    co_return co_await keep_open_after(connection, answer, ec);
}

// Counts and logs the answer before writing it, so a client holding the answer always finds
// it in the counters and the log.
net::awaitable<bool> send_answer(Server& server, Connection& connection, const Received& received,
                                 Answer& answer) {
    const unsigned status = answer.result_int();
    count_answer(server.stats, status);
    record(server, connection, received, since_start_ns(server), status, "answered");
    co_return co_await write_and_keep_open(connection, answer, received.request);
}

// The head, then a chunk per tick for as long as the client reads and the server runs.
net::awaitable<void> send_endless_body(Server& server, Connection& connection,
                                       const Received& received, unsigned status,
                                       const Fields& fields) {
    http::response<http::empty_body> head(answer_head(status, 11, fields));
    head.chunked(true);
    count_answer(server.stats, status);
    record(server, connection, received, since_start_ns(server), status, "answered");
    http::response_serializer<http::empty_body> serializer{head};
    auto [ec, count] = co_await http::async_write_header(connection.socket, serializer, USE_TUPLE);
    static constexpr std::string_view CHUNK = "\"tick\"\n";
    while (!ec && !server.stopping.load()) {
        connection.timer.expires_after(ENDLESS_BODY_TICK);
        if (!co_await timer_while_client_stays(connection)) {
            break;
        }
        std::tie(ec, count) = co_await net::async_write(
            connection.socket, http::make_chunk(net::buffer(CHUNK)), USE_TUPLE);
    }
    close_socket(connection);
}

// The head, then chunks that carry one byte each behind an extension of 60 KiB, written as
// fast as the client reads them: a body whose payload hardly grows while its bytes pour in.
net::awaitable<void> send_extension_flood(Server& server, Connection& connection,
                                          const Received& received) {
    constexpr auto MOST = 10s;
    static const std::string CHUNK =
        "1;x=" + std::string(std::size_t{60} * 1024, 'e') + "\r\na\r\n";
    count_answer(server.stats, 200);
    record(server, connection, received, since_start_ns(server), 200, "answered");
    static constexpr std::string_view HEAD =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto [ec, count] = co_await net::async_write(connection.socket, net::buffer(HEAD), USE_TUPLE);
    const auto until = std::chrono::steady_clock::now() + MOST;
    while (!ec && !server.stopping.load() && std::chrono::steady_clock::now() < until) {
        std::tie(ec, count) =
            co_await net::async_write(connection.socket, net::buffer(CHUNK), USE_TUPLE);
    }
    close_socket(connection);
}

// The head at once, then the body in pieces spread evenly over `spread`, the last piece at its
// end: a client has to time (and bound) the whole answer, not only its head.
net::awaitable<bool> send_slowly(Server& server, Connection& connection, const Received& received,
                                 Answer& answer, std::chrono::milliseconds spread) {
    constexpr std::size_t MOST_PIECES = 10;
    const std::span<const char> body(answer.body().data(), answer.body().size());
    if (received.request.method() == http::verb::head || body.empty()) {
        co_return co_await send_answer(server, connection, received, answer);
    }
    count_answer(server.stats, answer.result_int());
    record(server, connection, received, since_start_ns(server), answer.result_int(), "answered");
    http::response_serializer<http::span_body<const char>> serializer{answer};
    auto [ec, count] = co_await http::async_write_header(connection.socket, serializer, USE_TUPLE);
    const auto head_written = std::chrono::steady_clock::now();
    const auto pieces = static_cast<std::int64_t>(std::min(MOST_PIECES, body.size()));
    std::size_t sent = 0;
    for (std::int64_t piece = 1; !ec && piece <= pieces; ++piece) {
        connection.timer.expires_at(head_written + spread * piece / pieces);
        if (!co_await timer_while_client_stays(connection) || server.stopping.load()) {
            close_socket(connection);
            co_return false;
        }
        const std::size_t end =
            body.size() * static_cast<std::size_t>(piece) / static_cast<std::size_t>(pieces);
        std::tie(ec, count) = co_await net::async_write(
            connection.socket, net::buffer(body.data() + sent, end - sent), USE_TUPLE);
        sent = end;
    }
    co_return co_await keep_open_after(connection, answer, ec);
}

// Bytes that are not a valid answer: counted and logged as malformed, written, then closed.
net::awaitable<void> send_broken(Server& server, Connection& connection, const Received& received,
                                 std::string_view bytes) {
    count_no_answer(server.stats, NoAnswer::malformed);
    record(server, connection, received, since_start_ns(server), std::nullopt, "malformed");
    const auto [ec, count] =
        co_await net::async_write(connection.socket, net::buffer(bytes), USE_TUPLE);
    if (!ec) {
        co_await close_gracefully(connection);
    }
}

// Grows the kernel's send buffer, if need be, so that one write of `size` bytes is taken whole.
void grow_send_buffer(Connection& connection, std::size_t size) {
    constexpr std::size_t MARGIN = 4096;
    beast::error_code ec;
    net::socket_base::send_buffer_size current;
    connection.socket.get_option(current, ec);
    if (!ec && static_cast<std::size_t>(current.value()) < size + MARGIN) {
        connection.socket.set_option(
            net::socket_base::send_buffer_size(static_cast<int>(size + MARGIN)), ec);
    }
}

// A final head the client is to judge, with whatever follows it, in one write; then nothing
// more until the client leaves, so that only a client that gives up on the connection by itself
// gets on.
net::awaitable<void> send_and_hold(Server& server, Connection& connection, const Received& received,
                                   const Decision& decision) {
    count_answer(server.stats, decision.status);
    record(server, connection, received, since_start_ns(server), decision.status, "answered");
    grow_send_buffer(connection, decision.bytes.size());
    // One system call for all of it (a composed write would cut it in 64 KiB pieces); whatever
    // the kernel still refuses goes after it.
    auto [ec, count] =
        co_await connection.socket.async_write_some(net::buffer(decision.bytes), USE_TUPLE);
    if (!ec && count < decision.bytes.size()) {
        std::tie(ec, count) = co_await net::async_write(
            connection.socket, net::buffer(decision.bytes.substr(count)), USE_TUPLE);
    }
    if (!ec) {
        co_await wait_until_client_leaves(connection);
    }
}

// "100 Continue" after "100 Continue" and never a final answer, until the client leaves (the
// write fails or it sends something) or the server stops.
net::awaitable<void> send_interim_flood(Server& server, Connection& connection) {
    static const std::string BATCH = [] {
        std::string batch;
        for (std::size_t i = 0; i < FLOOD_BATCH; ++i) {
            batch += "HTTP/1.1 100 Continue\r\n\r\n";
        }
        return batch;
    }();
    while (!server.stopping.load()) {
        const auto [ec, count] =
            co_await net::async_write(connection.socket, net::buffer(BATCH), USE_TUPLE);
        if (ec) {
            break;
        }
        connection.timer.expires_after(FLOOD_TICK);
        if (!co_await timer_while_client_stays(connection)) {
            break;
        }
    }
}

// 1xx heads ahead of whatever the action writes. A failed write is left to that action, which
// meets the same error and accounts for the request as it always does.
net::awaitable<void> send_interim(Connection& connection, const std::vector<unsigned>& codes) {
    for (const unsigned code : codes) {
        http::response<http::empty_body> interim = make_interim(code);
        const auto [ec, count] = co_await http::async_write(connection.socket, interim, USE_TUPLE);
        if (ec) {
            co_return;
        }
    }
}

// What an answered request leaves behind on its connection.
struct AfterRequest {
    bool keep_open = false;        // the connection stays open for the next request
    std::optional<IdleRule> idle;  // and this happens to it if it stays idle
};

// After an answer that may keep the connection open: closed anyway when the behaviour closes
// without announcing it, else left with the decision's idle rule.
net::awaitable<AfterRequest> after_answer(Connection& connection, const Decision& decision,
                                          bool keep_open) {
    if (keep_open && decision.close_after) {
        if (decision.close_delay.count() > 0) {
            connection.timer.expires_after(decision.close_delay);
            co_await connection.timer.async_wait(USE_TUPLE);
        }
        co_await close_gracefully(connection);
        co_return AfterRequest{};
    }
    co_return AfterRequest{keep_open, keep_open ? decision.idle : std::nullopt};
}

// Acts on one counted request as its endpoint's behaviour says.
net::awaitable<AfterRequest> handle_request(Server& server, Connection& connection,
                                            Received& received) {
    static const Behaviour PLAIN{};
    const bool ledger = is_ledger_endpoint(received.endpoint);
    const auto index = static_cast<std::size_t>(received.endpoint);
    const Behaviour& behaviour = ledger ? server.options.behaviours.at(index) : PLAIN;
    const Arrival arrival{received.endpoint,
                          ledger ? server.arrivals.at(index).fetch_add(1) + 1 : 0};
    const Decision decision = decide(behaviour, arrival, received.request);

    if (decision.delay) {
        connection.timer.expires_after(pick_delay(*decision.delay));
        const auto [ec] = co_await connection.timer.async_wait(USE_TUPLE);
        if (ec || server.stopping.load()) {
            count_no_answer(server.stats, NoAnswer::closed);
            record(server, connection, received, std::nullopt, std::nullopt, "closed");
            co_return AfterRequest{};
        }
    }
    // A stopping server closes every connection after its answer.
    const bool keep_alive = decision.keep_alive && !server.stopping.load();
    if (!decision.interim.empty()) {
        co_await send_interim(connection, decision.interim);
    }
    switch (decision.action) {
        case Action::hang:
            co_await wait_until_client_leaves(connection);
            count_no_answer(server.stats, NoAnswer::hung);
            record(server, connection, received, std::nullopt, std::nullopt, "hung");
            co_return AfterRequest{};
        case Action::close:
            count_no_answer(server.stats, NoAnswer::closed);
            record(server, connection, received, since_start_ns(server), std::nullopt, "closed");
            close_socket(connection);
            co_return AfterRequest{};
        case Action::malformed:
        case Action::cut_head:
        case Action::raw_head:
            co_await send_broken(server, connection, received, decision.bytes);
            co_return AfterRequest{};
        case Action::final_101:
            // A final answer for the client, and the end of HTTP on this connection: nothing
            // follows, so a client that waits for more waits until it gives up.
        case Action::raw_body:
            // A success by its head, and a body the client cannot finish reading.
            co_await send_and_hold(server, connection, received, decision);
            co_return AfterRequest{};
        case Action::interim_flood:
            co_await send_interim_flood(server, connection);
            count_no_answer(server.stats, NoAnswer::hung);
            record(server, connection, received, std::nullopt, std::nullopt, "hung");
            co_return AfterRequest{};
        case Action::endless_body:
        case Action::redirect_endless:
            co_await send_endless_body(server, connection, received, decision.status,
                                       decision.fields);
            co_return AfterRequest{};
        case Action::extension_flood:
            co_await send_extension_flood(server, connection, received);
            co_return AfterRequest{};
        case Action::answer:
        case Action::redirect:
        case Action::redirect_self:
            break;
    }
    const std::string_view body =
        decision.large_body ? std::string_view(*server.large_bodies.at(index)) : decision.body;
    Answer answer = make_answer(decision.status, decision.http10 ? 10 : received.request.version(),
                                keep_alive, body, decision.fields);
    bool keep_open = false;
    if (decision.slow_body) {
        keep_open = co_await send_slowly(server, connection, received, answer, *decision.slow_body);
    } else {
        keep_open = co_await send_answer(server, connection, received, answer);
    }
    co_return co_await after_answer(connection, decision, keep_open);
}

// GET /__stand_in/stats: not counted, not logged, no behaviour.
net::awaitable<bool> send_stats(Server& server, Connection& connection, const Request& request) {
    const bool get = request.method() == http::verb::get;
    const std::string body = get ? stats_json(server.stats) : error_body("method not allowed");
    Answer answer = make_answer(get ? 200 : 405, request.version(),
                                request.keep_alive() && !server.stopping.load(), body,
                                get ? Fields{} : Fields{{http::field::allow, "GET"}});
    co_return co_await write_and_keep_open(connection, answer, request);
}

// Input that is not a request: count it, answer it when the error allows, and close.
net::awaitable<void> refuse_input(Server& server, Connection& connection, beast::error_code ec) {
    if (ec == http::error::end_of_stream) {
        co_return;  // the client left between requests
    }
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) {
        co_return;  // the socket failed: nobody to answer
    }
    server.stats.parse_errors.fetch_add(1, std::memory_order_relaxed);
    if (ec == http::error::partial_message) {
        co_return;  // the client left in the middle of a request
    }
    const std::string text =
        ec == http::error::header_limit
            ? protocol_error_answer(431, "request head too large")
            : protocol_error_answer(400, "not an HTTP request: " + ec.message());
    const auto [write_error, count] =
        co_await net::async_write(connection.socket, net::buffer(text), USE_TUPLE);
    if (!write_error) {
        co_await close_gracefully(connection);
    }
}

// The head was read but the body is over the limit: answer 413 without reading it.
net::awaitable<void> refuse_large_body(Server& server, Connection& connection, Received& received) {
    received.request.body().clear();
    if (received.endpoint == Endpoint::stats) {
        received.endpoint = Endpoint::other;
    }
    count_request(server.stats, received.endpoint);
    const std::string body =
        error_body("body larger than " + std::to_string(BODY_LIMIT) + " bytes");
    Answer answer = make_answer(413, received.request.version(), false, body);
    co_await send_answer(server, connection, received, answer);
}

bool expects_continue(const Request& request) {
    return beast::iequals(request[http::field::expect], "100-continue");
}

}  // namespace

net::awaitable<void> serve_connection(Server& server, std::shared_ptr<Connection> connection_ptr) {
    Connection& connection = *connection_ptr;
    beast::flat_buffer buffer(READ_BUFFER_LIMIT);
    bool first_request = true;
    std::optional<IdleRule> idle;  // set by the last answer, until a next request starts
    while (!server.stopping.load()) {
        // A next request already read in part is not kept waiting for the rule.
        if (idle && buffer.size() == 0) {
            const IdleRule rule = *std::exchange(idle, std::nullopt);
            if (!co_await watch_idle(connection, rule)) {
                co_return;
            }
            continue;
        }
        idle.reset();
        http::request_parser<http::string_body> parser;
        parser.header_limit(HEADER_LIMIT);
        parser.body_limit(BODY_LIMIT);
        auto [ec, count] =
            co_await http::async_read_header(connection.socket, buffer, parser, USE_TUPLE);
        if (!ec && !parser.is_done()) {
            if (expects_continue(parser.get())) {
                static constexpr std::string_view GO_ON = "HTTP/1.1 100 Continue\r\n\r\n";
                std::tie(ec, count) =
                    co_await net::async_write(connection.socket, net::buffer(GO_ON), USE_TUPLE);
            }
            if (!ec) {
                std::tie(ec, count) =
                    co_await http::async_read(connection.socket, buffer, parser, USE_TUPLE);
            }
        }
        const std::int64_t arrival_ns = since_start_ns(server);
        // A Content-Length over the limit is refused while the head is still being read; the
        // request line is known by then, which is all the answer needs.
        if (ec == http::error::body_limit) {
            Received received{parser.release(), Endpoint::other, arrival_ns};
            received.endpoint = endpoint_for_target(received.request.target());
            co_await refuse_large_body(server, connection, received);
            co_return;
        }
        if (ec) {
            co_await refuse_input(server, connection, ec);
            co_return;
        }

        Received received{parser.release(), Endpoint::other, arrival_ns};
        received.endpoint = endpoint_for_target(received.request.target());
        if (received.endpoint == Endpoint::stats) {
            if (first_request) {
                // Reading the counters must not change them: this connection does not count.
                connection.control = true;
                server.stats.connections_accepted.fetch_sub(1);
                server.stats.connections_open.fetch_sub(1);
            }
            first_request = false;
            if (!co_await send_stats(server, connection, received.request)) {
                co_return;
            }
            continue;
        }
        first_request = false;
        count_request(server.stats, received.endpoint);
        const AfterRequest after = co_await handle_request(server, connection, received);
        if (!after.keep_open) {
            co_return;
        }
        idle = after.idle;
    }
}

}  // namespace stand_in
