#include "session.hpp"

#include "answer.hpp"
#include "behaviour.hpp"
#include "endpoints.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

namespace stand_in {
namespace {

namespace beast = boost::beast;
using namespace std::chrono_literals;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// Large enough for any sane request; what is larger is refused without being buffered.
constexpr std::uint32_t header_limit = std::uint32_t{16} * 1024;
constexpr std::uint64_t body_limit = std::uint64_t{64} * 1024;
constexpr std::size_t read_buffer_limit = std::size_t{256} * 1024;
// How long, and how much, a closing connection keeps reading what the client still sends.
constexpr auto linger_time = 2s;
constexpr std::size_t linger_bytes = std::size_t{16} * 1024 * 1024;
constexpr auto endless_body_tick = 100ms;

using Request = http::request<http::string_body>;

struct Received {
    Request request;
    Endpoint endpoint = Endpoint::other;
    std::int64_t arrival_ns = 0;
};

// Closing a socket that still holds unread input makes the kernel send a reset, which can
// destroy an answer still on its way to the client; so half-close, drain what the client
// sends (bounded in time and bytes), then close.
net::awaitable<void> close_gracefully(Connection& connection) {
    beast::error_code ec;
    connection.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (!ec) {
        connection.stream.expires_after(linger_time);
        std::array<char, 4096> sink{};
        std::size_t drained = 0;
        while (drained < linger_bytes) {
            const auto [read_error, count] =
                co_await connection.stream.async_read_some(net::buffer(sink), use_tuple);
            if (read_error) {
                break;
            }
            drained += count;
        }
    }
    connection.stream.close();
}

// Reads and drops whatever arrives until the client closes or the server stops the
// connection: this wait has no other end by design.
net::awaitable<void> wait_until_client_leaves(Connection& connection) {
    std::array<char, 4096> sink{};
    while (true) {
        const auto [ec, count] =
            co_await connection.stream.async_read_some(net::buffer(sink), use_tuple);
        if (ec) {
            break;
        }
    }
}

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
            co_await http::async_write_header(connection.stream, serializer, use_tuple);
        co_return ec;
    }
    const auto [ec, count] = co_await http::async_write(connection.stream, answer, use_tuple);
    co_return ec;
}

// Writes the answer; whether the connection stays open for the next request.
net::awaitable<bool> write_and_keep_open(Connection& connection, Answer& answer,
                                         const Request& request) {
    const beast::error_code ec = co_await write_answer(connection, answer, request);
    if (ec) {
        co_return false;
    }
    if (!answer.keep_alive()) {
        co_await close_gracefully(connection);
        co_return false;
    }
    co_return true;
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

// Waits for the connection's timer, unless the client leaves first. Nothing more is expected
// from a client while an answer is on its way to it, so its end turning readable means it has
// closed (or misbehaves): the connection is closed at once, and the counters show what the
// client really holds open, not what a server would notice only at its next write.
net::awaitable<bool> timer_while_client_stays(Connection& connection) {
    using namespace net::experimental::awaitable_operators;
    const auto first = co_await (
        connection.timer.async_wait(use_tuple) ||
        connection.stream.socket().async_wait(net::ip::tcp::socket::wait_read, use_tuple));
    co_return first.index() == 0 && !std::get<0>(std::get<0>(first));
}

// The head, then a chunk per tick for as long as the client reads and the server runs; a
// redirect's head when `location` is not empty.
net::awaitable<bool> send_endless_body(Server& server, Connection& connection,
                                       const Received& received, unsigned status,
                                       std::string_view location = {}) {
    http::response<http::empty_body> head;
    head.version(11);
    head.result(status);
    if (http::int_to_status(status) == http::status::unknown) {
        head.reason("Unknown");
    }
    if (!location.empty()) {
        head.set(http::field::location, location);
    }
    head.set(http::field::content_type, "application/json");
    head.chunked(true);
    count_answer(server.stats, status);
    record(server, connection, received, since_start_ns(server), status, "answered");
    http::response_serializer<http::empty_body> serializer{head};
    auto [ec, count] = co_await http::async_write_header(connection.stream, serializer, use_tuple);
    static constexpr std::string_view chunk = "\"tick\"\n";
    while (!ec && !server.stopping.load()) {
        connection.timer.expires_after(endless_body_tick);
        if (!co_await timer_while_client_stays(connection)) {
            break;
        }
        std::tie(ec, count) = co_await net::async_write(
            connection.stream, http::make_chunk(net::buffer(chunk)), use_tuple);
    }
    connection.stream.close();
    co_return false;
}

// The head at once, then the body in pieces spread evenly over `spread`, the last piece at its
// end: a client has to time (and bound) the whole answer, not only its head.
net::awaitable<bool> send_slowly(Server& server, Connection& connection, const Received& received,
                                 Answer& answer, std::chrono::milliseconds spread) {
    constexpr std::size_t most_pieces = 10;
    const std::span<const char> body(answer.body().data(), answer.body().size());
    if (received.request.method() == http::verb::head || body.empty()) {
        co_return co_await send_answer(server, connection, received, answer);
    }
    count_answer(server.stats, answer.result_int());
    record(server, connection, received, since_start_ns(server), answer.result_int(), "answered");
    http::response_serializer<http::span_body<const char>> serializer{answer};
    auto [ec, count] = co_await http::async_write_header(connection.stream, serializer, use_tuple);
    const auto head_written = std::chrono::steady_clock::now();
    const auto pieces = static_cast<std::int64_t>(std::min(most_pieces, body.size()));
    std::size_t sent = 0;
    for (std::int64_t piece = 1; !ec && piece <= pieces; ++piece) {
        connection.timer.expires_at(head_written + spread * piece / pieces);
        if (!co_await timer_while_client_stays(connection) || server.stopping.load()) {
            connection.stream.close();
            co_return false;
        }
        const std::size_t end =
            body.size() * static_cast<std::size_t>(piece) / static_cast<std::size_t>(pieces);
        std::tie(ec, count) = co_await net::async_write(
            connection.stream, net::buffer(body.data() + sent, end - sent), use_tuple);
        sent = end;
    }
    if (ec) {
        co_return false;
    }
    if (!answer.keep_alive()) {
        co_await close_gracefully(connection);
        co_return false;
    }
    co_return true;
}

// Bytes that are not a valid answer: counted and logged as malformed, written, then closed.
net::awaitable<void> send_broken(Server& server, Connection& connection, const Received& received,
                                 std::string_view bytes) {
    count_no_answer(server.stats, NoAnswer::malformed);
    record(server, connection, received, since_start_ns(server), std::nullopt, "malformed");
    const auto [ec, count] =
        co_await net::async_write(connection.stream, net::buffer(bytes), use_tuple);
    if (!ec) {
        co_await close_gracefully(connection);
    }
}

// 1xx heads ahead of whatever the action writes. A failed write is left to that action, which
// meets the same error and accounts for the request as it always does.
net::awaitable<void> send_interim(Connection& connection, const std::vector<unsigned>& codes) {
    for (const unsigned code : codes) {
        http::response<http::empty_body> interim = make_interim(code);
        const auto [ec, count] = co_await http::async_write(connection.stream, interim, use_tuple);
        if (ec) {
            co_return;
        }
    }
}

// Acts on one counted request as its endpoint's behaviour says. Returns whether the connection
// stays open for the next request.
net::awaitable<bool> handle_request(Server& server, Connection& connection, Received& received) {
    static const Behaviour plain{};
    const Endpoint endpoint = received.endpoint;
    const bool ledger = is_ledger_endpoint(endpoint);
    const auto index = static_cast<std::size_t>(endpoint);
    const Behaviour& behaviour = ledger ? server.options.behaviours.at(index) : plain;
    const std::uint64_t arrival = ledger ? server.arrivals.at(index).fetch_add(1) + 1 : 0;

    Action action = behaviour.action;
    unsigned status = behaviour.status;
    if (!behaviour.cycle.empty()) {
        const CycleStep& step = behaviour.cycle.at((arrival - 1) % behaviour.cycle.size());
        if (step.action == Action::answer) {
            status = step.status;
        } else {
            action = step.action;
        }
    }

    if (behaviour.delay) {
        connection.timer.expires_after(pick_delay(*behaviour.delay));
        const auto [ec] = co_await connection.timer.async_wait(use_tuple);
        if (ec || server.stopping.load()) {
            count_no_answer(server.stats, NoAnswer::closed);
            record(server, connection, received, std::nullopt, std::nullopt, "closed");
            co_return false;
        }
    }

    const unsigned version = received.request.version();
    const bool keep_alive =
        received.request.keep_alive() && !behaviour.connection_close && !server.stopping.load();
    // An HTTP/1.0 client does not expect interim answers, so it never gets one.
    if (!behaviour.interim.empty() && action != Action::close && version >= 11) {
        co_await send_interim(connection, behaviour.interim);
    }
    switch (action) {
        case Action::hang:
            co_await wait_until_client_leaves(connection);
            count_no_answer(server.stats, NoAnswer::hung);
            record(server, connection, received, std::nullopt, std::nullopt, "hung");
            co_return false;
        case Action::close:
            count_no_answer(server.stats, NoAnswer::closed);
            record(server, connection, received, since_start_ns(server), std::nullopt, "closed");
            connection.stream.close();
            co_return false;
        case Action::malformed:
            co_await send_broken(server, connection, received, "HELLO\r\n\r\n");
            co_return false;
        case Action::cut_head:
            co_await send_broken(server, connection, received,
                                 "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n");
            co_return false;
        case Action::raw_head:
            co_await send_broken(server, connection, received, raw_head_bytes(behaviour.raw_head));
            co_return false;
        case Action::final_101: {
            // A final answer for the client, and the end of HTTP on this connection: nothing
            // follows, so a client that waits for more waits until it gives up.
            static constexpr std::string_view switching =
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n";
            count_answer(server.stats, 101);
            record(server, connection, received, since_start_ns(server), 101, "answered");
            const auto [ec, count] =
                co_await net::async_write(connection.stream, net::buffer(switching), use_tuple);
            if (!ec) {
                co_await wait_until_client_leaves(connection);
            }
            co_return false;
        }
        case Action::redirect:
        case Action::redirect_self: {
            Answer answer = make_answer(behaviour.redirect_status, version, keep_alive, {});
            answer.set(http::field::location, action == Action::redirect
                                                  ? std::string_view(behaviour.redirect_location)
                                                  : std::string_view(received.request.target()));
            co_return co_await send_answer(server, connection, received, answer);
        }
        case Action::redirect_endless:
            co_return co_await send_endless_body(server, connection, received,
                                                 behaviour.redirect_status,
                                                 behaviour.redirect_location);
        case Action::answer:
        case Action::endless_body:
            break;
    }

    std::string body_text;
    std::string_view body;
    unsigned final_status = status;
    bool method_not_allowed = false;
    if (endpoint == Endpoint::ok) {
        final_status = 200;
        body_text = R"({"status":"ok"})";
    } else if (endpoint == Endpoint::other) {
        final_status = 404;
        body_text = error_body("no such endpoint");
    } else if (received.request.method() != http::verb::post) {
        final_status = 405;
        method_not_allowed = true;
        body_text = error_body("method not allowed");
    } else if (auto error = body_error(endpoint, received.request.body())) {
        final_status = 400;
        body_text = error_body(*error);
    } else if (behaviour.body_size) {
        body = *server.large_bodies.at(index);
    } else {
        body_text = ok_body(arrival);
    }
    if (body.empty()) {
        body = body_text;
    }

    if (action == Action::endless_body) {
        co_return co_await send_endless_body(server, connection, received, final_status);
    }
    Answer answer = make_answer(final_status, version, keep_alive, body);
    if (method_not_allowed) {
        answer.set(http::field::allow, "POST");
    }
    if (behaviour.slow_body_ms) {
        co_return co_await send_slowly(server, connection, received, answer,
                                       std::chrono::milliseconds(*behaviour.slow_body_ms));
    }
    co_return co_await send_answer(server, connection, received, answer);
}

// GET /__stand_in/stats: not counted, not logged, no behaviour.
net::awaitable<bool> send_stats(Server& server, Connection& connection, const Request& request) {
    const bool get = request.method() == http::verb::get;
    const std::string body = get ? stats_json(server.stats) : error_body("method not allowed");
    Answer answer = make_answer(get ? 200 : 405, request.version(),
                                request.keep_alive() && !server.stopping.load(), body);
    if (!get) {
        answer.set(http::field::allow, "GET");
    }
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
        co_await net::async_write(connection.stream, net::buffer(text), use_tuple);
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
        error_body("body larger than " + std::to_string(body_limit) + " bytes");
    Answer answer = make_answer(413, received.request.version(), false, body);
    co_await send_answer(server, connection, received, answer);
}

bool expects_continue(const Request& request) {
    return beast::iequals(request[http::field::expect], "100-continue");
}

}  // namespace

net::awaitable<void> serve_connection(Server& server, std::shared_ptr<Connection> connection_ptr) {
    Connection& connection = *connection_ptr;
    beast::flat_buffer buffer(read_buffer_limit);
    bool first_request = true;
    while (!server.stopping.load()) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(body_limit);
        auto [ec, count] =
            co_await http::async_read_header(connection.stream, buffer, parser, use_tuple);
        if (!ec && !parser.is_done()) {
            if (expects_continue(parser.get())) {
                static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
                std::tie(ec, count) =
                    co_await net::async_write(connection.stream, net::buffer(go_on), use_tuple);
            }
            if (!ec) {
                std::tie(ec, count) =
                    co_await http::async_read(connection.stream, buffer, parser, use_tuple);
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
        if (!co_await handle_request(server, connection, received)) {
            co_return;
        }
    }
}

}  // namespace stand_in
