// Where a connection or a tunnel leads: a host as a URL names it and a port. The one place
// that decides whether a host is an address or a name, for every use that depends on it
// (resolving, the TLS server name, a SOCKS5 request, NO_PROXY's addresses and ranges, the
// brackets of "host:port"), and what a port may be.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tps {

// The address `host` spells (IPv4 dotted, or IPv6 without its brackets), when it is a
// numeric one rather than a name.
inline std::optional<boost::asio::ip::address> numeric_address(std::string_view host) {
    boost::system::error_code not_numeric;
    const auto address = boost::asio::ip::make_address(host, not_numeric);
    if (not_numeric) {
        return std::nullopt;
    }
    return address;
}

// "host:port", with brackets around an IPv6 address: how connections and tunnels name where
// they lead.
inline std::string authority_of(const std::string& host, std::uint16_t port) {
    const auto address = numeric_address(host);
    const bool ipv6 = address && address->is_v6();
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A TCP port as a URL spells it: 1 to 65535 in decimal digits, nothing else. (A URL parser
// accepts any digits there and wraps larger numbers round.)
inline std::optional<std::uint16_t> port_of(std::string_view digits) {
    unsigned value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc{} || stop != end || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace tps
