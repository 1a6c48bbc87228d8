#include <boost/asio/post.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "http/authority.hpp"
#include "http/exchange.hpp"
#include "http/location.hpp"

// A hop: the request made for the current URL and sent on its way, and the next hop where a
// redirect points.
namespace tps::detail {
namespace {

namespace http = boost::beast::http;
namespace urls = boost::urls;

constexpr unsigned MAX_REDIRECTS = 10;
// Plans of distinct URLs kept: a run uses four, a redirect chain adds its hops.
constexpr std::size_t HOP_PLANS_KEPT = 16;

// Takes the URL apart and renders the head its requests send: Host, Accept, and for a POST
// Content-Type and Content-Length; an http proxy also gets the whole URL as the target. A URL
// that cannot be sent gives the cause of the request's failure.
Result<std::shared_ptr<const HopPlan>> plan_hop(HttpClient& client, std::string_view url_text,
                                                http::verb method) {
    const auto parsed = urls::parse_uri(url_text);
    if (!parsed) {
        return Error{"invalid URL: " + parsed.error().message(), {}};
    }
    const urls::url_view& url = *parsed;
    Origin origin;
    if (url.scheme_id() == urls::scheme::http) {
        origin.https = false;
    } else if (url.scheme_id() == urls::scheme::https) {
        origin.https = true;
    } else {
        return Error{"unsupported URL scheme \"" + std::string(url.scheme()) + "\"", {}};
    }
    origin.host = url.host_address();
    if (origin.host.empty()) {
        return Error{"the URL names no host", {}};
    }
    if (url.has_port() && !url.port().empty()) {  // "host:" means the scheme's default
        const auto port = port_of(url.port());
        if (!port) {
            return Error{"invalid port \"" + std::string(url.port()) + "\"", {}};
        }
        origin.port = *port;
    } else {
        origin.port = origin.https ? 443 : 80;
    }
    // Chosen once per plan, so once per URL a run sends to.
    origin.proxy = proxy_for(client.proxies, url.scheme(), origin.host);

    std::string_view path = url.encoded_target();
    std::string target;
    const bool absolute_form =
        origin.proxy != nullptr && origin.proxy->kind == ProxyKind::http && !origin.https;
    if (absolute_form) {
        // The origin alone: a user name or password in the URL never goes on the wire.
        target.append(url.scheme()).append("://").append(url.encoded_host_and_port());
    }
    target.append(path.empty() ? std::string_view("/") : path);
    const std::string_view authorization =
        absolute_form ? std::string_view(origin.proxy->authorization) : std::string_view();
    RequestHead head(method, target, url.encoded_host_and_port(), authorization);
    return std::make_shared<const HopPlan>(
        HopPlan{std::string(url_text), method, std::move(origin), std::move(head)});
}

}  // namespace

// Finds the plan of the current hop's URL and method among those the client keeps, or makes
// it. A burst's requests all go to one URL (a run's, to four), so the search is a comparison
// or a few; a redirect's target is planned like any URL, and the oldest plan makes room.
void begin_hop(const std::shared_ptr<Exchange>& exchange) {
    HttpClient& client = *exchange->client;
    std::shared_ptr<const HopPlan> plan;
    for (const auto& kept : client.hop_plans) {
        if (kept->method == exchange->method && std::string_view(kept->url) == exchange->url) {
            plan = kept;
            break;
        }
    }
    if (!plan) {
        auto made = plan_hop(client, exchange->url, exchange->method);
        if (!made.ok()) {
            fail(*exchange, FailureKind::other, std::move(made.error().message));
            return;
        }
        plan = std::move(made.value());
        if (client.hop_plans.size() >= HOP_PLANS_KEPT) {
            client.hop_plans.erase(client.hop_plans.begin());
        }
        client.hop_plans.push_back(plan);
    }
    exchange->hop = std::move(plan);
    take_or_connect(exchange);
}

// Sends the hop on an idle connection, or on a new one.
void take_or_connect(const std::shared_ptr<Exchange>& exchange) {
    HttpClient& client = *exchange->client;
    exchange->connection = client.pool.take(exchange->hop->origin);
    if (exchange->connection) {
        send(exchange);
        return;
    }
    connect(exchange);
}

// A redirect's answer: the next hop goes where Location says, relative to the current URL,
// as long as the chain is not too long and the scheme is one the client speaks. The old
// connection settles on its own (its body swallowed or the connection closed) and never
// delays the next hop.
void follow(const std::shared_ptr<Exchange>& exchange,
            const std::shared_ptr<Connection>& connection, int status) {
    HttpClient& client = *exchange->client;
    if (exchange->redirects >= MAX_REDIRECTS) {
        fail(*exchange, FailureKind::redirect,
             "too many redirects (more than " + std::to_string(MAX_REDIRECTS) + ")");
        return;
    }
    auto next = resolve_location(exchange->url, connection->answer.parser->location());
    if (!next.ok()) {
        Error& why = next.error();
        fail(*exchange, FailureKind::redirect,
             why.causes.empty() ? why.message : why.message + ": " + why.causes.front());
        return;
    }
    ++exchange->redirects;
    client.pool.settle(connection);
    exchange->connection.reset();
    if (status == 301 || status == 302 || status == 303) {
        // The POST becomes a GET without a body, as browsers and clients have long done.
        exchange->method = http::verb::get;
        exchange->body.clear();
    }
    exchange->url.assign(next.value().buffer());
    // In a handler of its own, like every start: the next hop never runs inside the handler
    // that read this answer.
    boost::asio::post(client.loop.context(), [exchange] {
        step(exchange, [&] {
            if (!exchange->finished) {
                begin_hop(exchange);
            }
        });
    });
}

}  // namespace tps::detail
