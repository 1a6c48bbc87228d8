#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tps {

// The proxy variables as read once, when the HTTP client is built. Each is taken under
// its upper-case name and, when that is unset or empty, under its lower-case name.
struct ProxyEnvironment {
    std::optional<std::string> http_proxy;   // HTTP_PROXY / http_proxy
    std::optional<std::string> https_proxy;  // HTTPS_PROXY / https_proxy
    std::optional<std::string> all_proxy;    // ALL_PROXY / all_proxy
    std::optional<std::string> no_proxy;     // NO_PROXY / no_proxy
    bool cgi = false;                        // REQUEST_METHOD set: no proxy at all
    // The names the three proxy values were found under, for messages about them.
    std::string http_proxy_name = "HTTP_PROXY";
    std::string https_proxy_name = "HTTPS_PROXY";
    std::string all_proxy_name = "ALL_PROXY";
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

ProxyEnvironment read_proxy_environment(const EnvironmentLookup& lookup);

// The proxy URL a request to scheme://host goes through, or nothing for a direct
// connection. http uses HTTP_PROXY, else ALL_PROXY; https uses HTTPS_PROXY, else ALL_PROXY.
// NO_PROXY lists names, domain suffixes, "*", addresses and address ranges (CIDR) that go
// direct (a domain entry names host names only, never a numeric address); the loopback host
// has no exception of its own. A value without a scheme is an http proxy. The rule on the
// variables' text, as a user writes them; the client asks proxy_for, below, which gives the
// same choice already taken apart.
std::optional<std::string> proxy_url_for(const ProxyEnvironment& environment,
                                         std::string_view scheme, std::string_view host);

// The kinds of proxy the client speaks to.
enum class ProxyKind {
    http,     // absolute-form requests for http targets, a CONNECT tunnel for https targets
    socks5,   // RFC 1928; the client resolves the target's name itself
    socks5h,  // RFC 1928; the proxy resolves the target's name
};

// A proxy URL taken apart.
struct Proxy {
    ProxyKind kind = ProxyKind::http;
    std::string host;  // without brackets around an IPv6 address
    std::uint16_t port = 0;
    // Proxy-Authorization for an http proxy with credentials, made once when the URL is taken
    // apart: "Basic " and base64 of "user:password", percent-decoded; else "".
    std::string authorization;

    [[nodiscard]] bool operator==(const Proxy&) const = default;
};

// Takes a proxy URL (as proxy_url_for gives it) apart; `variable` names where it came from, for
// the error. Fails for a URL that does not parse, a scheme other than http, socks5 and
// socks5h, a missing host or port, or credentials on a SOCKS proxy.
Result<Proxy> parse_proxy(std::string_view url, std::string_view variable);

// The proxies a client may go through: each proxy variable that is set, taken apart once,
// beside what chooses between them (NO_PROXY, CGI).
struct Proxies {
    ProxyEnvironment environment;
    std::optional<Proxy> http;   // HTTP_PROXY
    std::optional<Proxy> https;  // HTTPS_PROXY
    std::optional<Proxy> all;    // ALL_PROXY
};

// Takes every proxy variable that is set apart, so that a value that cannot work stops the
// run before it starts instead of failing every request unseen.
Result<Proxies> parse_proxies(ProxyEnvironment environment);

// The proxy a request to scheme://host goes through (proxy_url_for's choice), or null for a
// direct connection.
const Proxy* proxy_for(const Proxies& proxies, std::string_view scheme, std::string_view host);

}  // namespace tps
