// Where a redirect sends the client: Location values as servers really send them, each
// resolved against the URL of the answer that carried it.
#include <gtest/gtest.h>

#include <string>

#include "http/location.hpp"

namespace tps {
namespace {

constexpr const char* BASE = "http://127.0.0.1:8080/api/v1/faucet";

struct LocationCase {
    const char* what;
    const char* location;
    const char* resolved;
};

void check(const char* base, const LocationCase& c) {
    SCOPED_TRACE(std::string(c.what) + ": \"" + c.location + "\"");
    const auto next = resolve_location(base, c.location);
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_EQ(next.value().buffer(), c.resolved);
}

TEST(Location, RelativeReferencesResolveAgainstTheAnswersUrl) {
    const LocationCase cases[] = {
        {"absolute path", "/__stand_in/ok", "http://127.0.0.1:8080/__stand_in/ok"},
        {"relative path", "next", "http://127.0.0.1:8080/api/v1/next"},
        {"parent", "../x", "http://127.0.0.1:8080/api/x"},
        {"above the root stays at the root", "../../../../x", "http://127.0.0.1:8080/x"},
        {"dot segments", "./a/./b/../c", "http://127.0.0.1:8080/api/v1/a/c"},
        {"a dot alone", ".", "http://127.0.0.1:8080/api/v1/"},
        {"two dots alone", "..", "http://127.0.0.1:8080/api/"},
        {"query alone", "?q=1", "http://127.0.0.1:8080/api/v1/faucet?q=1"},
        {"query with '?' inside", "/x?a?b=/c", "http://127.0.0.1:8080/x?a?b=/c"},
        {"empty: the same URL", "", BASE},
        {"fragment alone: the same URL", "#top", BASE},
        {"scheme-relative", "//other.test/x", "http://other.test/x"},
        {"absolute, other scheme and port", "https://other.test:8443/a?x",
         "https://other.test:8443/a?x"},
        {"absolute, dot segments removed too", "http://h.test/a/./b/../../c", "http://h.test/c"},
        {"absolute, dot segments at its end", "http://h.test/a/b/..", "http://h.test/a/"},
        {"scheme in capitals", "HTTP://h.test/x", "http://h.test/x"},
        {"IPv6 host", "http://[::1]:9/x", "http://[::1]:9/x"},
        {"the base's scheme without a host: relative", "http:next",
         "http://127.0.0.1:8080/api/v1/next"},
        {"the base's scheme in capitals, absolute path", "HTTP:/x?q", "http://127.0.0.1:8080/x?q"},
        {"the base's scheme alone", "http:", BASE},
        {"the base's scheme, colons in the first segment", "http:a:b?q",
         "http://127.0.0.1:8080/api/v1/a%3Ab?q"},
        {"the base's scheme, several colons and a query", "http::::?%FF%FF",
         "http://127.0.0.1:8080/api/v1/%3A%3A%3A?%FF%FF"},
    };
    for (const auto& c : cases) {
        check(BASE, c);
    }
    // An escaped '/' in the base stays one segment while the Location is resolved against it.
    check("http://h.test/a%2Fb/c", {"escape in the base", "d", "http://h.test/a%2Fb/d"});
}

// What browsers and clients make of a careless Location: nothing that can be read as a URL is
// refused.
TEST(Location, CarelessValuesAreMadeIntoUrls) {
    const LocationCase cases[] = {
        {"spaces around", "  /x  ", "http://127.0.0.1:8080/x"},
        {"controls around", "\x01\x1f/x\t\r\n\x7f", "http://127.0.0.1:8080/x%7F"},
        {"tab and line breaks inside", "/a\tb\r\nc", "http://127.0.0.1:8080/abc"},
        {"space inside", "/a b?c d", "http://127.0.0.1:8080/a%20b?c%20d"},
        {"other control inside", "/a\x01z", "http://127.0.0.1:8080/a%01z"},
        {"'%' beginning no escape", "/a%zzb%2", "http://127.0.0.1:8080/a%25zzb%252"},
        {"'%' at the end", "/100%", "http://127.0.0.1:8080/100%25"},
        {"escapes kept as sent", "/a%20b%2Fc%3a%41", "http://127.0.0.1:8080/a%20b%2Fc%3a%41"},
        {"an escaped dot is no dot segment", "/a/%2E%2E/b", "http://127.0.0.1:8080/a/%2E%2E/b"},
        {"UTF-8 bytes", "/caf\xc3\xa9", "http://127.0.0.1:8080/caf%C3%A9"},
        {"characters no URL holds", "/<a>\"{b}|\\^`",
         "http://127.0.0.1:8080/%3Ca%3E%22%7Bb%7D%7C%5C%5E%60"},
        {"brackets in a path", "/a[1]", "http://127.0.0.1:8080/a%5B1%5D"},
        {"a second '#'", "/x#a#b", "http://127.0.0.1:8080/x"},
        {"empty port is the default", "http://h.test:/x", "http://h.test/x"},
        {"empty https port", "https://h.test:/x", "https://h.test/x"},
    };
    for (const auto& c : cases) {
        check(BASE, c);
    }
}

// No request line, Host or CONNECT target may carry a user name or password, and a fragment
// never leaves the client.
TEST(Location, UserinfoAndFragmentAreRemoved) {
    const LocationCase cases[] = {
        {"user and password", "http://alice:s3cr3t@h.test/x", "http://h.test/x"},
        {"user alone", "https://alice@h.test:8443/x", "https://h.test:8443/x"},
        {"scheme-relative with userinfo", "//alice:s3cr3t@h.test/x", "http://h.test/x"},
        {"empty userinfo", "http://@h.test/x", "http://h.test/x"},
        {"fragment", "/x?q#part", "http://127.0.0.1:8080/x?q"},
        {"everything at once", " HTTP://alice:s3cr3t@h.test:/a/../b c#f ", "http://h.test/b%20c"},
    };
    for (const auto& c : cases) {
        check(BASE, c);
    }
    // The base's own userinfo does not pass to the next hop either.
    check("http://alice:s3cr3t@h.test/a/b", {"base with userinfo", "c", "http://h.test/a/c"});
}

TEST(Location, WhatCannotBeAUrlOrIsNotHttpFails) {
    struct Case {
        const char* what;
        const char* base;
        const char* location;
        const char* message;
    };
    const Case cases[] = {
        {"port not a number", BASE, "http://h.test:x/",
         "invalid redirect location \"http://h.test:x/\""},
        {"two ports", BASE, "http://h.test:1:2/",
         "invalid redirect location \"http://h.test:1:2/\""},
        {"letters after the port", BASE, "http://h.test:80x/",
         "invalid redirect location \"http://h.test:80x/\""},
        {"two '@' in the authority", BASE, "http://alice@b@h.test/x",
         "invalid redirect location \"http://alice@b@h.test/x\""},
        {"unclosed IPv6 bracket", BASE, "http://[::1/x",
         "invalid redirect location \"http://[::1/x\""},
        {"base not a URL", "not a URL", "/x", "invalid redirect location \"/x\""},
        {"another scheme without a host", BASE, "https:next",
         "invalid redirect location \"https:next\""},
        {"an empty host", BASE, "http:///x", "invalid redirect location \"http:///x\""},
        {"ftp", BASE, "ftp://h.test/x", "redirect to an unsupported scheme: \"ftp://h.test/x\""},
        {"ftp with userinfo, shown without it", BASE, "ftp://alice:s3cr3t@h.test/x#f",
         "redirect to an unsupported scheme: \"ftp://h.test/x\""},
        {"no authority", BASE, "javascript:alert(1)",
         "redirect to an unsupported scheme: \"javascript:alert(1)\""},
        {"a colon in a first segment reads as a scheme", BASE, "a:b",
         "redirect to an unsupported scheme: \"a:b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto next = resolve_location(c.base, c.location);
        ASSERT_FALSE(next.ok()) << next.value().buffer();
        EXPECT_EQ(next.error().message, c.message);
        const bool invalid = std::string(c.message).starts_with("invalid");
        // An invalid Location says why; an unsupported scheme says it all in its message.
        EXPECT_EQ(next.error().causes.size(), invalid ? 1U : 0U);
    }
}

}  // namespace
}  // namespace tps
