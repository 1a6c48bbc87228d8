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

const std::optional<std::string> kDirect;
constexpr const char* kProxy = "http://proxy.test:3128";

// The node's address, http://127.0.0.1:8080, under one environment after another.
TEST(Proxy, WhichVariableApplies) {
    const ProxyCase cases[] = {
        {"nothing set", {}, "http", "127.0.0.1", kDirect},
        {"upper case", {{"HTTP_PROXY", kProxy}}, "http", "127.0.0.1", kProxy},
        {"lower case", {{"http_proxy", kProxy}}, "http", "127.0.0.1", kProxy},
        {"upper before lower",
         {{"HTTP_PROXY", kProxy}, {"http_proxy", "http://lower:1"}},
         "http",
         "127.0.0.1",
         kProxy},
        {"empty upper counts as unset",
         {{"HTTP_PROXY", ""}, {"http_proxy", kProxy}},
         "http",
         "127.0.0.1",
         kProxy},
        {"empty alone is no proxy",
         {{"HTTP_PROXY", ""}, {"http_proxy", ""}},
         "http",
         "127.0.0.1",
         kDirect},
        {"HTTP over ALL",
         {{"HTTP_PROXY", kProxy}, {"ALL_PROXY", "http://all:1"}},
         "http",
         "127.0.0.1",
         kProxy},
        {"ALL alone", {{"ALL_PROXY", kProxy}}, "http", "127.0.0.1", kProxy},
        {"all lower case", {{"all_proxy", kProxy}}, "http", "127.0.0.1", kProxy},
        {"ALL upper before lower",
         {{"ALL_PROXY", kProxy}, {"all_proxy", "http://lower:1"}},
         "http",
         "127.0.0.1",
         kProxy},
        {"HTTPS_PROXY does not apply to http",
         {{"HTTPS_PROXY", kProxy}},
         "http",
         "127.0.0.1",
         kDirect},
        {"HTTPS_PROXY applies to https",
         {{"HTTPS_PROXY", kProxy}, {"HTTP_PROXY", "http://plain:1"}},
         "https",
         "127.0.0.1",
         kProxy},
        {"https falls back to ALL",
         {{"HTTP_PROXY", "http://plain:1"}, {"ALL_PROXY", kProxy}},
         "https",
         "127.0.0.1",
         kProxy},
        {"HTTP_PROXY does not apply to https",
         {{"HTTP_PROXY", kProxy}},
         "https",
         "127.0.0.1",
         kDirect},
        {"REQUEST_METHOD disables every proxy",
         {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", kProxy}, {"ALL_PROXY", kProxy}},
         "http",
         "127.0.0.1",
         kDirect},
        {"REQUEST_METHOD set but empty",
         {{"REQUEST_METHOD", ""}, {"HTTP_PROXY", kProxy}},
         "http",
         "127.0.0.1",
         kDirect},
        {"value without a scheme",
         {{"HTTP_PROXY", "proxy.test:3128"}},
         "http",
         "127.0.0.1",
         kProxy},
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
                         {{"HTTP_PROXY", kProxy}, {"NO_PROXY", no_proxy}},
                         "http",
                         "127.0.0.1:8080",
                         std::move(proxy)};
    };
    const ProxyCase cases[] = {
        with_no_proxy("star", "*", kDirect),
        with_no_proxy("star among others", "example.com, *", kDirect),
        with_no_proxy("star inside a name is no wildcard", "*.0.0.1", kProxy),
        with_no_proxy("the exact address", "127.0.0.1", kDirect),
        with_no_proxy("the address among others, blanks trimmed", "example.com,  127.0.0.1\t,",
                      kDirect),
        with_no_proxy("another address", "127.0.0.2", kProxy),
        with_no_proxy("CIDR containing it", "127.0.0.0/8", kDirect),
        with_no_proxy("CIDR with host bits set", "127.0.0.1/8", kDirect),
        with_no_proxy("CIDR /32", "127.0.0.1/32", kDirect),
        with_no_proxy("CIDR /0", "0.0.0.0/0", kDirect),
        with_no_proxy("CIDR not containing it", "10.0.0.0/8", kProxy),
        with_no_proxy("CIDR half a byte off", "127.128.0.0/9", kProxy),
        with_no_proxy("CIDR of the other family", "::/0", kProxy),
        with_no_proxy("CIDR with too many bits", "127.0.0.0/33", kProxy),
        with_no_proxy("CIDR without a number", "127.0.0.0/x", kProxy),
        with_no_proxy("the name localhost is not the address", "localhost", kProxy),
        // A domain entry names host names only: the tail of a dotted address is no domain.
        with_no_proxy("domain-like tail 1", "1", kProxy),
        with_no_proxy("domain-like tail 0.0.1", "0.0.1", kProxy),
        with_no_proxy("domain-like tail .0.0.1", ".0.0.1", kProxy),
        with_no_proxy("empty entries only", " , ,,", kProxy),
        with_no_proxy("address with a port is no address", "127.0.0.1:8080", kProxy),
        ProxyCase{"lower-case no_proxy",
                  {{"HTTP_PROXY", kProxy}, {"no_proxy", "127.0.0.1"}},
                  "http",
                  "127.0.0.1:8080",
                  kDirect},
        ProxyCase{"upper NO_PROXY before lower",
                  {{"HTTP_PROXY", kProxy}, {"NO_PROXY", "example.com"}, {"no_proxy", "*"}},
                  "http",
                  "127.0.0.1:8080",
                  kProxy},
        ProxyCase{"NO_PROXY also covers ALL_PROXY",
                  {{"ALL_PROXY", kProxy}, {"NO_PROXY", "127.0.0.0/8"}},
                  "http",
                  "127.0.0.1",
                  kDirect},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

TEST(Proxy, NoProxyForNamesAndIpv6Hosts) {
    const auto host_with = [](const char* what, const char* host, const char* no_proxy,
                              std::optional<std::string> proxy) {
        return ProxyCase{
            what, {{"HTTP_PROXY", kProxy}, {"NO_PROXY", no_proxy}}, "http", host, std::move(proxy)};
    };
    const ProxyCase cases[] = {
        host_with("the domain itself", "example.com", "example.com", kDirect),
        host_with("a subdomain", "api.example.com", "example.com", kDirect),
        host_with("a deeper subdomain", "a.b.example.com:8080", "example.com", kDirect),
        host_with("leading dot, the domain itself", "example.com", ".example.com", kDirect),
        host_with("leading dot, a subdomain", "api.example.com", ".example.com", kDirect),
        host_with("same suffix, other name", "notexample.com", "example.com", kProxy),
        host_with("parent of the entry", "example.com", "api.example.com", kProxy),
        host_with("case-insensitive", "API.Example.COM", "example.com", kDirect),
        host_with("localhost by name", "localhost:8080", "localhost", kDirect),
        host_with("loopback name has no exception", "localhost", "", kProxy),
        host_with("IPv6 in brackets", "[::1]", "::1", kDirect),
        host_with("IPv6 with port", "[::1]:8080", "::1", kDirect),
        host_with("IPv6 entry in brackets", "[::1]:8080", "[::1]", kDirect),
        host_with("IPv6 compared as an address", "[::1]", "0:0:0:0:0:0:0:1", kDirect),
        host_with("IPv6 CIDR containing it", "[::1]", "::1/128", kDirect),
        host_with("IPv6 CIDR /0", "[2001:db8::5]", "::/0", kDirect),
        host_with("IPv6 CIDR prefix", "[2001:db8::5]", "2001:db8::/32", kDirect),
        host_with("IPv6 CIDR not containing it", "[::1]", "fe80::/10", kProxy),
        host_with("IPv6 loopback is not IPv4 loopback", "[::1]", "127.0.0.0/8", kProxy),
        host_with("IPv6 loopback has no exception", "[::1]:8080", "", kProxy),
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
