#include <gtest/gtest.h>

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
    EXPECT_EQ(proxy_for(environment_of(c.variables), c.scheme, c.host), c.proxy);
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
