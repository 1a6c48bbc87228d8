#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/connection.hpp"

namespace tps {

// Called once with "" when the tunnel stands, else with why it could not be opened.
using TunnelDone = std::function<void(std::string failure)>;

// Opens a tunnel through the proxy that `connection` is connected to, to `target_host` (a
// name or a numeric address, no brackets) on `target_port`:
// - an http proxy gets "CONNECT host:port" and must answer 2xx;
// - a SOCKS5 proxy gets the RFC 1928 greeting (no authentication) and a CONNECT request, with
//   the target as a name or an address as given (a socks5 proxy's caller resolves the name
//   itself beforehand; a socks5h proxy is given the name).
void open_tunnel(const std::shared_ptr<Connection>& connection, const std::string& target_host,
                 std::uint16_t target_port, TunnelDone done);

}  // namespace tps
