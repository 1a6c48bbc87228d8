#include "http/location.hpp"

#include "http/stray_path.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/gen_delim_chars.hpp>
#include <boost/url/rfc/sub_delim_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// Where a redirect points: its Location read as browsers read it and resolved against the URL
// of the answer that carries it.
namespace tps {
namespace {

namespace urls = boost::urls;
namespace grammar = boost::urls::grammar;

// The characters that may stand for themselves somewhere in a URL. '%' is not among them: it
// stays only where it begins an escape.
constexpr grammar::lut_chars URL_CHARS =
    urls::unreserved_chars + urls::gen_delim_chars + urls::sub_delim_chars;
// Brackets belong around an IPv6 host only; in a path or query they must be escaped.
constexpr grammar::lut_chars URL_CHARS_WITHOUT_BRACKETS = URL_CHARS - "[]";
constexpr grammar::lut_chars NOTHING = "";  // every byte given to encode() is escaped

bool is_space_or_control(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

// The Location with the spaces and C0 controls around it dropped, and the tabs and line breaks
// inside it (what a folded or carelessly written header leaves behind) removed.
std::string trimmed(std::string_view location) {
    while (!location.empty() && is_space_or_control(location.front())) {
        location.remove_prefix(1);
    }
    while (!location.empty() && is_space_or_control(location.back())) {
        location.remove_suffix(1);
    }
    std::string kept;
    kept.reserve(location.size());
    for (const char c : location) {
        if (c != '\t' && c != '\r' && c != '\n') {
            kept.push_back(c);
        }
    }
    return kept;
}

// `text` with every byte outside `allowed` percent-encoded, and so every '%' that begins no
// escape and every '#' after the first (which starts the fragment).
std::string escaped(std::string_view text, const grammar::lut_chars& allowed) {
    std::string out;
    out.reserve(text.size());
    bool in_fragment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool escape = c == '%' && i + 2 < text.size() && grammar::hexdig_chars(text[i + 1]) &&
                            grammar::hexdig_chars(text[i + 2]);
        if (escape || (allowed(c) && !(c == '#' && in_fragment))) {
            out.push_back(c);
        } else {
            out.append(urls::encode(std::string_view(&c, 1), NOTHING));
        }
        in_fragment = in_fragment || c == '#';
    }
    return out;
}

// Boost.URL 1.81's resolve() normalises the path it makes: besides removing dot segments it
// decodes every escape whose character may stand in a path ("/a%2Fb" would become "/a/b",
// another resource), and it keeps ".." segments that climb above the root. The escapes are
// shielded from it by escaping their '%' once more for the resolution (after the Location's
// own escaping, every '%' in a path begins an escape); the climbing segments are dropped after.
std::string shielded(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        out.append(c == '%' ? "%25" : std::string_view(&c, 1));
    }
    return out;
}

std::string unshielded(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        out.push_back(path[i]);
        if (path.substr(i, 3) == "%25") {
            i += 2;
        }
    }
    return out;
}

// `reference` (which has no authority) without its scheme: "http:a:b?q" becomes "a%3Ab?q",
// the colons of its first segment escaped so that none of them reads as the end of a scheme.
// Boost.URL 1.81's remove_scheme miscounts when it escapes several of them ("http::::?q"): the
// URL it leaves has a query that no longer parses, and reading it aborts the program.
Result<urls::url> without_scheme(const urls::url& reference) {
    const std::string_view path = reference.encoded_path();
    const std::size_t first_segment_end = std::min(path.find('/'), path.size());
    std::string text;
    text.reserve(path.size() + reference.encoded_query().size() + 8);
    for (std::size_t i = 0; i < path.size(); ++i) {
        text.append(i < first_segment_end && path[i] == ':' ? "%3A" : path.substr(i, 1));
    }
    if (reference.has_query()) {
        text.append("?").append(reference.encoded_query());
    }
    if (reference.has_fragment()) {
        text.append("#").append(reference.encoded_fragment());
    }
    const auto relative = urls::parse_relative_ref(text);
    if (!relative) {
        return Error{"not a URL without its scheme: " + relative.error().message(), {}};
    }
    return urls::url(*relative);
}

// The Location parsed, the bytes it cannot hold escaped first, into `storage`; or why it is no
// URL.
Result<urls::url_view> parse_location(const std::string& text, std::string& storage) {
    // Brackets are kept where they may enclose an IPv6 host, and escaped when that does not
    // parse (a bracket in a path).
    storage = escaped(text, URL_CHARS);
    auto reference = urls::parse_uri_reference(storage);
    if (!reference) {
        storage = escaped(text, URL_CHARS_WITHOUT_BRACKETS);
        reference = urls::parse_uri_reference(storage);
    }
    if (!reference) {
        return Error{"not a URL: " + reference.error().message(), {}};
    }
    if (has_stray_path(*reference)) {
        return Error{"not a URL: the host or port is followed by neither a path nor the end", {}};
    }
    return *reference;
}

}  // namespace

Result<urls::url> resolve_location(std::string_view base_url, std::string_view location) {
    const auto invalid = [&](std::string why) {
        return Error{"invalid redirect location \"" + std::string(location) + "\"",
                     {std::move(why)}};
    };
    const auto parsed_base = urls::parse_uri(base_url);
    if (!parsed_base) {
        return invalid("the URL it is relative to is not a URL: " + parsed_base.error().message());
    }
    std::string storage;
    const auto parsed_reference = parse_location(trimmed(location), storage);
    if (!parsed_reference) {
        return invalid(parsed_reference.error().message);
    }
    urls::url base(*parsed_base);
    base.set_encoded_path(shielded(base.encoded_path()));
    urls::url reference(parsed_reference.value());
    if (reference.has_scheme() && !reference.has_authority() &&
        grammar::ci_is_equal(reference.scheme(), base.scheme())) {
        // "http:next" from an http URL is the relative "next", as browsers read it (the
        // lenient reading RFC 3986 keeps for old servers): taken as it stands, it names no host.
        auto relative = without_scheme(reference);
        if (!relative.ok()) {
            return invalid(relative.error().message);
        }
        reference = std::move(relative.value());
    }
    reference.set_encoded_path(shielded(reference.encoded_path()));
    urls::url next;
    if (const auto resolved = urls::resolve(base, reference, next); !resolved) {
        return invalid("cannot be resolved: " + resolved.error().message());
    }
    next.set_encoded_path(unshielded(next.encoded_path()));
    auto segments = next.encoded_segments();
    while (!segments.empty() && segments.front() == "..") {
        segments.erase(segments.begin());
    }
    next.normalize_scheme();
    next.remove_fragment();
    next.remove_userinfo();
    if (next.has_port() && next.port().empty()) {
        next.remove_port();  // "http://host:/" is the scheme's default port
    }
    if (next.scheme_id() != urls::scheme::http && next.scheme_id() != urls::scheme::https) {
        return Error{"redirect to an unsupported scheme: \"" + std::string(next.buffer()) + "\"",
                     {}};
    }
    if (next.encoded_host().empty()) {
        return invalid("no host");  // "https:next" from an http URL, or "http:///next"
    }
    return next;
}

}  // namespace tps
