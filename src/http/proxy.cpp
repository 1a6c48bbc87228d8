#include "http/proxy.hpp"

#include "http/authority.hpp"
#include "http/setup_error.hpp"
#include "http/stray_path.hpp"

#include <openssl/evp.h>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/alpha_chars.hpp>
#include <boost/url/grammar/charset.hpp>
#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>

// The proxy variables: read once, NO_PROXY matched against a host, and each proxy URL taken
// apart into what the client connects to.
namespace tps {

namespace {

std::optional<std::string> read_variable(const EnvironmentLookup& lookup, const char* upper,
                                         const char* lower, std::string* found_under = nullptr) {
    for (const char* name : {upper, lower}) {
        const char* value = lookup(name);
        if (value != nullptr && *value != '\0') {  // empty counts as unset
            if (found_under != nullptr) {
                *found_under = name;
            }
            return std::string(value);
        }
    }
    return std::nullopt;
}

// "Basic <base64 of user:password>", for Proxy-Authorization.
std::string basic_authorization(std::string_view credentials) {
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),            // NOLINT
                        reinterpret_cast<const unsigned char*>(credentials.data()),  // NOLINT
                        static_cast<int>(credentials.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

// ASCII case folding only: scheme and host names are ASCII, and a locale must not change them.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return boost::urls::grammar::ci_is_equal(a, b);
}

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string_view strip_brackets(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// "host", "host:port", "[v6]" or "[v6]:port" -> the host alone, brackets removed. A bare
// IPv6 address (more than one colon, no brackets) has no port to remove.
std::string_view host_without_port(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close != std::string_view::npos) {
            return host.substr(1, close - 1);
        }
        return host;
    }
    const auto colon = host.find(':');
    if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
        return host.substr(0, colon);
    }
    return host;
}

// An address's bytes in network order: 4 for IPv4, 16 for IPv6.
struct AddressBytes {
    std::array<unsigned char, 16> bytes{};
    std::size_t size = 0;
};

AddressBytes bytes_of(const boost::asio::ip::address& address) {
    AddressBytes out;
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), out.bytes.begin());
        out.size = v4.size();
    } else {
        out.bytes = address.to_v6().to_bytes();
        out.size = out.bytes.size();
    }
    return out;
}

// Whether `a` and `b` are of one family and agree in their first `bits` bits.
bool same_prefix(const boost::asio::ip::address& a, const boost::asio::ip::address& b,
                 std::size_t bits) {
    if (a.is_v4() != b.is_v4()) {
        return false;
    }
    const AddressBytes x = bytes_of(a);
    const AddressBytes y = bytes_of(b);
    const std::size_t whole_bytes = bits / 8;
    if (std::memcmp(x.bytes.data(), y.bytes.data(), whole_bytes) != 0) {
        return false;
    }
    const std::size_t rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<std::uint8_t>(0xFFU << (8 - rest));
    return (x.bytes[whole_bytes] & mask) == (y.bytes[whole_bytes] & mask);
}

// One NO_PROXY entry (already trimmed, not empty, not "*") against the request's host.
bool entry_matches(std::string_view entry, std::string_view host,
                   const std::optional<boost::asio::ip::address>& host_ip) {
    if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
        // addr/bits: a range of addresses, which only numeric hosts can fall into.
        const auto range = numeric_address(strip_brackets(entry.substr(0, slash)));
        const std::string_view bits_text = entry.substr(slash + 1);
        std::size_t bits = 0;
        const auto [end, error] =
            std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
        if (!range || error != std::errc{} || end != bits_text.data() + bits_text.size() ||
            bits > bytes_of(*range).size * 8) {
            return false;  // not a well-formed range: it names no host
        }
        return host_ip && same_prefix(*host_ip, *range, bits);
    }
    if (const auto address = numeric_address(strip_brackets(entry))) {
        // Compared as addresses, so "::1" also names "0:0:0:0:0:0:0:1".
        return host_ip && *host_ip == *address;
    }
    // A domain, with or without a leading dot: itself and every name below it. Numeric
    // addresses are not names: "1" or "0.0.1" must not send 127.0.0.1 around the proxy.
    if (host_ip) {
        return false;
    }
    std::string_view domain = entry;
    if (domain.front() == '.') {
        domain.remove_prefix(1);
    }
    if (domain.empty() || host.size() < domain.size()) {
        return false;
    }
    if (host.size() == domain.size()) {
        return equals_ignoring_case(host, domain);
    }
    const std::size_t dot = host.size() - domain.size() - 1;
    return host[dot] == '.' && equals_ignoring_case(host.substr(dot + 1), domain);
}

bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
    const auto host_ip = numeric_address(host);
    while (!no_proxy.empty()) {
        const auto comma = no_proxy.find(',');
        const std::string_view entry = trim_blanks(no_proxy.substr(0, comma));
        no_proxy =
            comma == std::string_view::npos ? std::string_view{} : no_proxy.substr(comma + 1);
        if (entry.empty()) {
            continue;
        }
        if (entry == "*" || entry_matches(entry, host, host_ip)) {
            return true;
        }
    }
    return false;
}

// Whether `text` is a scheme's name: a letter, then letters, digits, '+', '-' and '.'. Only
// then is the "://" after it the scheme's, and not part of a password.
constexpr boost::urls::grammar::lut_chars SCHEME_TAIL_CHARS =
    boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + "+-.";

bool is_scheme(std::string_view text) {
    const char* end = text.data() + text.size();
    return !text.empty() && boost::urls::grammar::alpha_chars(text.front()) &&
           boost::urls::grammar::find_if_not(text.data() + 1, end, SCHEME_TAIL_CHARS) == end;
}

// A proxy value as it may be shown in an error: without its userinfo, whether or not the
// value parses. A value that does not parse cannot say where its userinfo ends, and a password
// may hold any of "/?#[] " (unescaped, by mistake), so everything from the scheme's "://" (or
// the start, without a scheme) up to the last '@' anywhere becomes "***@". That may hide more
// than the userinfo of a value with an '@' in its path, never less.
std::string shown(std::string_view value) {
    const auto at = value.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(value);
    }
    std::size_t start = 0;
    if (const auto separator = value.find("://"); separator != std::string_view::npos &&
                                                  separator < at &&
                                                  is_scheme(value.substr(0, separator))) {
        start = separator + 3;
    }
    return std::string(value.substr(0, start)) + "***" + std::string(value.substr(at));
}

std::string with_scheme(std::string_view proxy) {
    if (proxy.find("://") == std::string_view::npos) {
        return "http://" + std::string(proxy);
    }
    return std::string(proxy);
}

}  // namespace

ProxyEnvironment read_proxy_environment(const EnvironmentLookup& lookup) {
    ProxyEnvironment environment;
    environment.http_proxy =
        read_variable(lookup, "HTTP_PROXY", "http_proxy", &environment.http_proxy_name);
    environment.https_proxy =
        read_variable(lookup, "HTTPS_PROXY", "https_proxy", &environment.https_proxy_name);
    environment.all_proxy =
        read_variable(lookup, "ALL_PROXY", "all_proxy", &environment.all_proxy_name);
    environment.no_proxy = read_variable(lookup, "NO_PROXY", "no_proxy");
    // Under CGI, HTTP_PROXY may come from a client's "Proxy:" request header, so no
    // variable can be trusted.
    environment.cgi = lookup("REQUEST_METHOD") != nullptr;
    return environment;
}

namespace {

// Which variable a request to scheme://host takes its proxy from, if any.
enum class ProxyVariable { none, http, https, all };

ProxyVariable proxy_variable_for(const ProxyEnvironment& environment, std::string_view scheme,
                                 std::string_view host) {
    if (environment.cgi) {
        return ProxyVariable::none;
    }
    ProxyVariable chosen = ProxyVariable::all;
    const std::optional<std::string>* candidate = &environment.all_proxy;
    if (equals_ignoring_case(scheme, "http") && environment.http_proxy) {
        chosen = ProxyVariable::http;
        candidate = &environment.http_proxy;
    } else if (equals_ignoring_case(scheme, "https") && environment.https_proxy) {
        chosen = ProxyVariable::https;
        candidate = &environment.https_proxy;
    }
    if (!*candidate) {
        return ProxyVariable::none;
    }
    if (environment.no_proxy && bypasses_proxy(*environment.no_proxy, host_without_port(host))) {
        return ProxyVariable::none;
    }
    return chosen;
}

}  // namespace

std::optional<std::string> proxy_url_for(const ProxyEnvironment& environment,
                                         std::string_view scheme, std::string_view host) {
    switch (proxy_variable_for(environment, scheme, host)) {
        case ProxyVariable::http:
            return with_scheme(*environment.http_proxy);
        case ProxyVariable::https:
            return with_scheme(*environment.https_proxy);
        case ProxyVariable::all:
            return with_scheme(*environment.all_proxy);
        case ProxyVariable::none:
            break;
    }
    return std::nullopt;
}

const Proxy* proxy_for(const Proxies& proxies, std::string_view scheme, std::string_view host) {
    const std::optional<Proxy>* chosen = nullptr;
    switch (proxy_variable_for(proxies.environment, scheme, host)) {
        case ProxyVariable::http:
            chosen = &proxies.http;
            break;
        case ProxyVariable::https:
            chosen = &proxies.https;
            break;
        case ProxyVariable::all:
            chosen = &proxies.all;
            break;
        case ProxyVariable::none:
            return nullptr;
    }
    return *chosen ? &**chosen : nullptr;
}

Result<Proxy> parse_proxy(std::string_view url, std::string_view variable) {
    const auto fail = [&](std::string why) {
        return client_setup_error(
            {"invalid proxy in " + std::string(variable) + ": \"" + shown(url) + "\"",
             std::move(why)});
    };
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        return fail("not a URL: " + parsed.error().message());
    }
    const boost::urls::url_view& view = *parsed;
    if (has_stray_path(view)) {
        return fail("not a URL: the host or port is followed by neither a path nor the end");
    }
    if (!view.has_authority()) {
        // "user:pass://..." parses with the user name as its scheme: never name that scheme.
        return fail("expected [scheme://]host:port");
    }
    Proxy proxy;
    std::uint16_t default_port = 1080;
    if (equals_ignoring_case(view.scheme(), "http")) {
        proxy.kind = ProxyKind::http;
        default_port = 80;
    } else if (equals_ignoring_case(view.scheme(), "socks5")) {
        proxy.kind = ProxyKind::socks5;
    } else if (equals_ignoring_case(view.scheme(), "socks5h")) {
        proxy.kind = ProxyKind::socks5h;
    } else {
        return fail("unsupported proxy scheme \"" + std::string(view.scheme()) +
                    "\" (http, socks5 and socks5h are supported)");
    }
    proxy.host = view.host_address();
    if (proxy.host.empty()) {
        return fail("no host");
    }
    if (view.has_port()) {
        const auto port = port_of(view.port());
        if (!port) {
            return fail("invalid port \"" + std::string(view.port()) + "\"");
        }
        proxy.port = *port;
    } else {
        proxy.port = default_port;
    }
    if (view.has_userinfo()) {
        if (proxy.kind != ProxyKind::http) {
            return fail("a user name for a SOCKS proxy is not supported");
        }
        proxy.authorization =
            basic_authorization(std::string(view.user()) + ":" + std::string(view.password()));
    }
    return proxy;
}

Result<Proxies> parse_proxies(ProxyEnvironment environment) {
    Proxies proxies{std::move(environment), std::nullopt, std::nullopt, std::nullopt};
    const ProxyEnvironment& variables = proxies.environment;
    if (variables.cgi) {
        return proxies;  // none is ever used
    }
    const std::tuple<const std::optional<std::string>*, const std::string*, std::optional<Proxy>*>
        slots[] = {
            {&variables.http_proxy, &variables.http_proxy_name, &proxies.http},
            {&variables.https_proxy, &variables.https_proxy_name, &proxies.https},
            {&variables.all_proxy, &variables.all_proxy_name, &proxies.all},
        };
    for (const auto& [value, name, parsed] : slots) {
        if (!*value) {
            continue;
        }
        // "host:port" is the usual form without a scheme; a bare word is more likely a
        // mistake than a proxy on port 80.
        if ((*value)->find("://") == std::string::npos &&
            (*value)->find(':') == std::string::npos) {
            return client_setup_error({"invalid proxy in " + *name + ": \"" + shown(**value) + "\"",
                                       "expected [scheme://]host:port"});
        }
        auto proxy = parse_proxy(with_scheme(**value), *name);
        if (!proxy.ok()) {
            return std::move(proxy.error());
        }
        *parsed = std::move(proxy.value());
    }
    return proxies;
}

}  // namespace tps
