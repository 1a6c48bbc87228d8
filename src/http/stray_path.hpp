#pragma once

#include <boost/url/url_view_base.hpp>

namespace tps {

// Whether `url` has bytes after its authority that do not start a path. RFC 3986 allows only a
// path that begins with '/' there, but Boost.URL 1.81 takes whatever follows as the path:
// "http://h:80x/" reads as port 80 and path "x/", "http://h:x/" as an empty port and path "x/",
// and "http://a:p@b@c:1" as host "b" and path "@c:1". Such a URL names another host or port
// than its text seems to, so it is no URL to this client.
inline bool has_stray_path(const boost::urls::url_view_base& url) {
    return url.has_authority() && !url.encoded_path().empty() && !url.is_path_absolute();
}

}  // namespace tps
