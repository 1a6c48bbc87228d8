#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tps {

// The proxy variables as read once, when the HTTP client is built. Each is taken under
// its upper-case name and, when that is unset or empty, under its lower-case name.
struct ProxyEnvironment {
    std::optional<std::string> http_proxy;   // HTTP_PROXY / http_proxy
    std::optional<std::string> https_proxy;  // HTTPS_PROXY / https_proxy
    std::optional<std::string> all_proxy;    // ALL_PROXY / all_proxy
    std::optional<std::string> no_proxy;     // NO_PROXY / no_proxy
    bool cgi = false;                        // REQUEST_METHOD set: no proxy at all
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

ProxyEnvironment read_proxy_environment(const EnvironmentLookup& lookup);

// The proxy URL a request to scheme://host goes through, or nothing for a direct
// connection. http uses HTTP_PROXY, else ALL_PROXY; https uses HTTPS_PROXY, else ALL_PROXY.
// NO_PROXY lists names, domain suffixes, "*", addresses and address ranges (CIDR) that go
// direct; the loopback host has no exception of its own.
std::optional<std::string> proxy_for(const ProxyEnvironment& environment, std::string_view scheme,
                                     std::string_view host);

}  // namespace tps
