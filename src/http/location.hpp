#pragma once

#include <boost/url/url.hpp>

#include <string_view>

#include "common/error.hpp"

namespace tps {

// Where a redirect's Location sends the client, resolved against `base_url` (the URL of the
// answer that carries it) the way browsers and the well-known clients read it: relative
// references resolved and dot segments removed (also from an absolute Location); spaces and
// control characters around it dropped, tabs and line breaks inside it dropped; spaces and
// other bytes a URL cannot hold percent-encoded, a '%' that begins no escape included; an empty
// port taken as the scheme's default; the fragment and any userinfo removed, so that no request
// line, Host or CONNECT target ever carries a user name or password.
//
// Fails only for what cannot be made into a URL (message "invalid redirect location \"...\"",
// with the reason as the cause) and for a scheme other than http and https (message
// "redirect to an unsupported scheme: \"...\"", naming the resolved URL).
Result<boost::urls::url> resolve_location(std::string_view base_url, std::string_view location);

}  // namespace tps
