// Redirect locations as any server may send them, against the client's own URLs and against
// arbitrary ones. Whatever fails, fails with one of the two messages; whatever resolves is a
// URL the client can send: http or https, a host, no userinfo, no fragment, no empty port, no
// dot segment, nothing but URL characters and whole escapes; and resolving it again, against
// anything, gives itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "http/location.hpp"
#include "http/stray_path.hpp"

namespace {

namespace urls = boost::urls;

constexpr std::array<const char*, 4> BASES = {
    "http://127.0.0.1:8080/api/v1/faucet",
    "https://[::1]:8443/a/b/c?x=1",
    "http://h.test/a%2Fb/c/",
    "http://h.test",
};

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Printable ASCII without blanks, and every '%' the start of an escape.
bool only_url_bytes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte <= 0x20 || byte >= 0x7F) {
            return false;
        }
        if (text[i] == '%' && (i + 2 >= text.size() || !urls::grammar::hexdig_chars(text[i + 1]) ||
                               !urls::grammar::hexdig_chars(text[i + 2]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const auto choice = data.ConsumeIntegralInRange<std::size_t>(0, BASES.size());
    const std::string base =
        choice < BASES.size() ? std::string(BASES.at(choice)) : data.ConsumeRandomLengthString(256);
    const std::string location = data.ConsumeRemainingBytesAsString();

    const auto next = tps::resolve_location(base, location);
    if (!next.ok()) {
        const std::string& message = next.error().message;
        FUZZ_CHECK(starts_with(message, "invalid redirect location \"") ||
                   starts_with(message, "redirect to an unsupported scheme: \""));
        return 0;
    }
    const urls::url& url = next.value();
    FUZZ_CHECK(url.scheme() == "http" || url.scheme() == "https");
    FUZZ_CHECK(url.has_authority());
    FUZZ_CHECK(!url.has_userinfo());
    FUZZ_CHECK(!url.has_fragment());
    FUZZ_CHECK(!(url.has_port() && url.port().empty()));
    FUZZ_CHECK(!tps::has_stray_path(url));
    for (const auto segment : urls::url_view(url).encoded_segments()) {
        FUZZ_CHECK(segment != "." && segment != "..");
    }
    const std::string text(url.buffer());
    FUZZ_CHECK(only_url_bytes(text));
    const auto reparsed = urls::parse_uri(text);
    FUZZ_CHECK(reparsed && reparsed->buffer() == text);
    for (const std::string& other_base : {base, std::string(BASES[1]), text}) {
        const auto again = tps::resolve_location(other_base, text);
        FUZZ_CHECK(again.ok() && again.value().buffer() == text);
    }
    return 0;
}
