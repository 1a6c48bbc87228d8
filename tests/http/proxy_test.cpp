#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "http/proxy.hpp"
#include "support/fake_environment.hpp"

namespace tps {
namespace {

using Variables = test::Environment;

ProxyEnvironment environment_of(const Variables& variables) {
    return read_proxy_environment(test::lookup_in(variables));
}

struct ProxyCase {
    const char* what;
    Variables variables;
    const char* scheme;
    const char* host;
    std::optional<std::string> proxy;  // nothing: direct connection
};

void check(const ProxyCase& c) {
    SCOPED_TRACE(c.what);
    const ProxyEnvironment environment = environment_of(c.variables);
    EXPECT_EQ(proxy_url_for(environment, c.scheme, c.host), c.proxy);
    // The client's choice, taken apart, is the same proxy.
    const auto proxies = parse_proxies(environment);
    if (proxies.ok()) {
        const Proxy* chosen = proxy_for(proxies.value(), c.scheme, c.host);
        ASSERT_EQ(chosen != nullptr, c.proxy.has_value());
        if (chosen != nullptr) {
            EXPECT_EQ(*chosen, parse_proxy(*c.proxy, "the expected proxy").value());
        }
    }
}

const std::optional<std::string> DIRECT;
constexpr const char* PROXY = "http://proxy.test:3128";

// The node's address, http://127.0.0.1:8080, under one environment after another.
TEST(Proxy, WhichVariableApplies) {
    const ProxyCase cases[] = {
        {"nothing set", {}, "http", "127.0.0.1", DIRECT},
        {"upper case", {{"HTTP_PROXY", PROXY}}, "http", "127.0.0.1", PROXY},
        {"lower case", {{"http_proxy", PROXY}}, "http", "127.0.0.1", PROXY},
        {"upper before lower",
         {{"HTTP_PROXY", PROXY}, {"http_proxy", "http://lower:1"}},
         "http",
         "127.0.0.1",
         PROXY},
        {"empty upper counts as unset",
         {{"HTTP_PROXY", ""}, {"http_proxy", PROXY}},
         "http",
         "127.0.0.1",
         PROXY},
        {"empty alone is no proxy",
         {{"HTTP_PROXY", ""}, {"http_proxy", ""}},
         "http",
         "127.0.0.1",
         DIRECT},
        {"HTTP over ALL",
         {{"HTTP_PROXY", PROXY}, {"ALL_PROXY", "http://all:1"}},
         "http",
         "127.0.0.1",
         PROXY},
        {"ALL alone", {{"ALL_PROXY", PROXY}}, "http", "127.0.0.1", PROXY},
        {"all lower case", {{"all_proxy", PROXY}}, "http", "127.0.0.1", PROXY},
        {"ALL upper before lower",
         {{"ALL_PROXY", PROXY}, {"all_proxy", "http://lower:1"}},
         "http",
         "127.0.0.1",
         PROXY},
        {"HTTPS_PROXY does not apply to http",
         {{"HTTPS_PROXY", PROXY}},
         "http",
         "127.0.0.1",
         DIRECT},
        {"HTTPS_PROXY applies to https",
         {{"HTTPS_PROXY", PROXY}, {"HTTP_PROXY", "http://plain:1"}},
         "https",
         "127.0.0.1",
         PROXY},
        {"https falls back to ALL",
         {{"HTTP_PROXY", "http://plain:1"}, {"ALL_PROXY", PROXY}},
         "https",
         "127.0.0.1",
         PROXY},
        {"HTTP_PROXY does not apply to https",
         {{"HTTP_PROXY", PROXY}},
         "https",
         "127.0.0.1",
         DIRECT},
        {"REQUEST_METHOD disables every proxy",
         {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", PROXY}, {"ALL_PROXY", PROXY}},
         "http",
         "127.0.0.1",
         DIRECT},
        {"REQUEST_METHOD set but empty",
         {{"REQUEST_METHOD", ""}, {"HTTP_PROXY", PROXY}},
         "http",
         "127.0.0.1",
         DIRECT},
        {"value without a scheme", {{"HTTP_PROXY", "proxy.test:3128"}}, "http", "127.0.0.1", PROXY},
        {"other scheme kept",
         {{"ALL_PROXY", "socks5h://proxy.test:1080"}},
         "http",
         "127.0.0.1",
         "socks5h://proxy.test:1080"},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

TEST(Proxy, NoProxyForTheNodesAddress) {
    const auto with_no_proxy = [](const char* what, const char* no_proxy,
                                  std::optional<std::string> proxy) {
        return ProxyCase{what,
                         {{"HTTP_PROXY", PROXY}, {"NO_PROXY", no_proxy}},
                         "http",
                         "127.0.0.1:8080",
                         std::move(proxy)};
    };
    const ProxyCase cases[] = {
        with_no_proxy("star", "*", DIRECT),
        with_no_proxy("star among others", "example.com, *", DIRECT),
        with_no_proxy("star inside a name is no wildcard", "*.0.0.1", PROXY),
        with_no_proxy("the exact address", "127.0.0.1", DIRECT),
        with_no_proxy("the address among others, blanks trimmed", "example.com,  127.0.0.1\t,",
                      DIRECT),
        with_no_proxy("another address", "127.0.0.2", PROXY),
        with_no_proxy("CIDR containing it", "127.0.0.0/8", DIRECT),
        with_no_proxy("CIDR with host bits set", "127.0.0.1/8", DIRECT),
        with_no_proxy("CIDR /32", "127.0.0.1/32", DIRECT),
        with_no_proxy("CIDR /0", "0.0.0.0/0", DIRECT),
        with_no_proxy("CIDR not containing it", "10.0.0.0/8", PROXY),
        with_no_proxy("CIDR half a byte off", "127.128.0.0/9", PROXY),
        with_no_proxy("CIDR of the other family", "::/0", PROXY),
        with_no_proxy("CIDR with too many bits", "127.0.0.0/33", PROXY),
        with_no_proxy("CIDR without a number", "127.0.0.0/x", PROXY),
        with_no_proxy("the name localhost is not the address", "localhost", PROXY),
        // A domain entry names host names only: the tail of a dotted address is no domain.
        with_no_proxy("domain-like tail 1", "1", PROXY),
        with_no_proxy("domain-like tail 0.0.1", "0.0.1", PROXY),
        with_no_proxy("domain-like tail .0.0.1", ".0.0.1", PROXY),
        with_no_proxy("empty entries only", " , ,,", PROXY),
        with_no_proxy("address with a port is no address", "127.0.0.1:8080", PROXY),
        ProxyCase{"lower-case no_proxy",
                  {{"HTTP_PROXY", PROXY}, {"no_proxy", "127.0.0.1"}},
                  "http",
                  "127.0.0.1:8080",
                  DIRECT},
        ProxyCase{"upper NO_PROXY before lower",
                  {{"HTTP_PROXY", PROXY}, {"NO_PROXY", "example.com"}, {"no_proxy", "*"}},
                  "http",
                  "127.0.0.1:8080",
                  PROXY},
        ProxyCase{"NO_PROXY also covers ALL_PROXY",
                  {{"ALL_PROXY", PROXY}, {"NO_PROXY", "127.0.0.0/8"}},
                  "http",
                  "127.0.0.1",
                  DIRECT},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

TEST(Proxy, NoProxyForNamesAndIpv6Hosts) {
    const auto host_with = [](const char* what, const char* host, const char* no_proxy,
                              std::optional<std::string> proxy) {
        return ProxyCase{
            what, {{"HTTP_PROXY", PROXY}, {"NO_PROXY", no_proxy}}, "http", host, std::move(proxy)};
    };
    const ProxyCase cases[] = {
        host_with("the domain itself", "example.com", "example.com", DIRECT),
        host_with("a subdomain", "api.example.com", "example.com", DIRECT),
        host_with("a deeper subdomain", "a.b.example.com:8080", "example.com", DIRECT),
        host_with("leading dot, the domain itself", "example.com", ".example.com", DIRECT),
        host_with("leading dot, a subdomain", "api.example.com", ".example.com", DIRECT),
        host_with("same suffix, other name", "notexample.com", "example.com", PROXY),
        host_with("parent of the entry", "example.com", "api.example.com", PROXY),
        host_with("case-insensitive", "API.Example.COM", "example.com", DIRECT),
        host_with("localhost by name", "localhost:8080", "localhost", DIRECT),
        host_with("loopback name has no exception", "localhost", "", PROXY),
        host_with("IPv6 in brackets", "[::1]", "::1", DIRECT),
        host_with("IPv6 with port", "[::1]:8080", "::1", DIRECT),
        host_with("IPv6 entry in brackets", "[::1]:8080", "[::1]", DIRECT),
        host_with("IPv6 compared as an address", "[::1]", "0:0:0:0:0:0:0:1", DIRECT),
        host_with("IPv6 CIDR containing it", "[::1]", "::1/128", DIRECT),
        host_with("IPv6 CIDR /0", "[2001:db8::5]", "::/0", DIRECT),
        host_with("IPv6 CIDR prefix", "[2001:db8::5]", "2001:db8::/32", DIRECT),
        host_with("IPv6 CIDR not containing it", "[::1]", "fe80::/10", PROXY),
        host_with("IPv6 loopback is not IPv4 loopback", "[::1]", "127.0.0.0/8", PROXY),
        host_with("IPv6 loopback has no exception", "[::1]:8080", "", PROXY),
    };
    for (const auto& c : cases) {
        check(c);
    }
}

// What a proxy value is taken to mean, and which values are refused because they could only
// be taken to mean another proxy than they seem to name.
TEST(Proxy, ValuesTakenApart) {
    struct Case {
        const char* what;
        const char* value;
        ProxyKind kind;
        const char* host;  // nullptr: refused
        std::uint16_t port;
    };
    const Case cases[] = {
        {"http with port", "http://proxy.test:3128", ProxyKind::http, "proxy.test", 3128},
        {"http, default port", "http://proxy.test", ProxyKind::http, "proxy.test", 80},
        {"a path after the port is ignored", "http://proxy.test:3128/", ProxyKind::http,
         "proxy.test", 3128},
        {"no scheme", "proxy.test:3128", ProxyKind::http, "proxy.test", 3128},
        {"socks5h, default port", "socks5h://proxy.test", ProxyKind::socks5h, "proxy.test", 1080},
        {"IPv6 without brackets in the host", "socks5://[::1]:1081", ProxyKind::socks5, "::1",
         1081},
        {"letters after the port", "http://proxy.test:3128x", ProxyKind::http, nullptr, 0},
        {"letters for a port", "http://proxy.test:x", ProxyKind::http, nullptr, 0},
        {"two '@': the host is not the first", "http://alice:s3@cr3t@proxy.test:3128",
         ProxyKind::http, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = parse_proxies(environment_of({{"ALL_PROXY", c.value}}));
        if (c.host == nullptr) {
            ASSERT_FALSE(parsed.ok()) << parsed.value().all->host;
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << parsed.error().causes.back();
        ASSERT_TRUE(parsed.value().all.has_value());
        EXPECT_FALSE(parsed.value().http || parsed.value().https);
        const Proxy& proxy = *parsed.value().all;
        EXPECT_EQ(proxy.kind, c.kind);
        EXPECT_EQ(proxy.host, c.host);
        EXPECT_EQ(proxy.port, c.port);
    }
}

// A value that cannot work is shown in the error that stops the run, but never its user name
// or password: not when it parses, and not when a stray character in the password keeps it
// from parsing, so that nothing can tell where the userinfo ends.
TEST(Proxy, MessagesNeverShowUserinfo) {
    struct Case {
        const char* what;
        const char* variable;
        const char* value;
        const char* shown;  // the value as the message shows it
    };
    const Case cases[] = {
        {"parses, bad port", "HTTP_PROXY", "http://alice:s3cr3t@proxy.test:99999",
         "http://***@proxy.test:99999"},
        {"trailing blank", "HTTP_PROXY", "http://alice:s3cr3t@proxy.test:3128 ",
         "http://***@proxy.test:3128 "},
        {"unclosed IPv6 bracket", "HTTP_PROXY", "http://alice:s3cr3t@[::1:3128",
         "http://***@[::1:3128"},
        {"'#' in the password", "HTTP_PROXY", "http://alice:s3#cr3t@proxy.test:3128",
         "http://***@proxy.test:3128"},
        {"'/' in the password", "HTTP_PROXY", "http://alice:s3/cr3t@proxy.test:3128",
         "http://***@proxy.test:3128"},
        {"space in the password", "HTTP_PROXY", "http://alice:s3 cr3t@proxy.test:3128",
         "http://***@proxy.test:3128"},
        {"bad escape in the password", "HTTP_PROXY", "http://alice:s3%zzcr3t@proxy.test:3128",
         "http://***@proxy.test:3128"},
        {"'@' in the password", "HTTP_PROXY", "http://alice:s3@cr3t@proxy.test:99999",
         "http://***@proxy.test:99999"},
        {"user name alone", "HTTP_PROXY", "http://alice@proxy.test:99999",
         "http://***@proxy.test:99999"},
        {"no scheme: shown as the http URL it stands for", "HTTP_PROXY",
         "alice:s3 cr3t@proxy.test:3128", "http://***@proxy.test:3128"},
        {"no scheme, no port", "HTTP_PROXY", "alice@proxy.test", "***@proxy.test"},
        {"\"://\" inside the password is no scheme", "HTTP_PROXY",
         "alice:s3://cr3t@proxy.test:3128", "***@proxy.test:3128"},
        {"SOCKS with credentials", "ALL_PROXY", "socks5://alice:s3cr3t@proxy.test:1080",
         "socks5://***@proxy.test:1080"},
        {"other scheme", "HTTPS_PROXY", "ftp://alice:s3cr3t@proxy.test:21",
         "ftp://***@proxy.test:21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = parse_proxies(environment_of({{c.variable, c.value}}));
        ASSERT_FALSE(parsed.ok());
        ASSERT_FALSE(parsed.error().causes.empty());
        EXPECT_EQ(parsed.error().causes[0],
                  "invalid proxy in " + std::string(c.variable) + ": \"" + c.shown + "\"");
        const std::string report = render_error_report(parsed.error());
        for (const char* secret : {"alice", "s3", "cr3t"}) {
            EXPECT_EQ(report.find(secret), std::string::npos) << secret << " in " << report;
        }
    }
}

TEST(Proxy, ReadsEachVariableUpperCaseFirst) {
    const ProxyEnvironment environment = environment_of({{"HTTP_PROXY", "a"},
                                                         {"http_proxy", "b"},
                                                         {"HTTPS_PROXY", ""},
                                                         {"https_proxy", "c"},
                                                         {"no_proxy", "d"}});
    EXPECT_EQ(environment.http_proxy, "a");
    EXPECT_EQ(environment.https_proxy, "c");
    EXPECT_EQ(environment.all_proxy, std::nullopt);
    EXPECT_EQ(environment.no_proxy, "d");
    EXPECT_FALSE(environment.cgi);
}

}  // namespace
}  // namespace tps
