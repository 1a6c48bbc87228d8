/*
 * Checks how a numeric HTTP status becomes text, both as the code with its reason phrase and as
 * the phrase alone, including numbers that have no phrase.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "http/status_text.hpp"

namespace tps {
namespace {

TEST(StatusText, CodeSpaceAndReasonPhrase) {
    struct Case {
        long code;
        const char* text;
    };
    // A code without a phrase keeps its number in front of a fixed placeholder, so the text is
    // never empty. 99, 0 and 1000 check that numbers outside the usual three-digit range take the
    // same path.
    const Case cases[] = {
        {100, "100 Continue"},
        {200, "200 OK"},
        {201, "201 Created"},
        {204, "204 No Content"},
        {207, "207 Multi-Status"},
        {226, "226 IM Used"},
        {302, "302 Found"},
        {308, "308 Permanent Redirect"},
        {400, "400 Bad Request"},
        {404, "404 Not Found"},
        {413, "413 Content Too Large"},
        {418, "418 I'm a teapot"},
        {422, "422 Unprocessable Content"},
        {429, "429 Too Many Requests"},
        {451, "451 Unavailable For Legal Reasons"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {505, "505 HTTP Version Not Supported"},
        {511, "511 Network Authentication Required"},
        // registered without a phrase, or not registered at all
        {299, "299 <unknown status code>"},
        {306, "306 <unknown status code>"},
        {420, "420 <unknown status code>"},
        {509, "509 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {99, "99 <unknown status code>"},
        {0, "0 <unknown status code>"},
        {1000, "1000 <unknown status code>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(status_text(c.code), c.text);
    }
}

// Here a missing phrase is nullopt rather than the placeholder, so a caller can tell the two
// outcomes apart.
TEST(StatusText, ReasonPhraseAloneOrNothing) {
    EXPECT_EQ(reason_phrase(404), std::optional<std::string_view>("Not Found"));
    EXPECT_EQ(reason_phrase(599), std::nullopt);
    // The sign must count: -404 may not be looked up as 404.
    EXPECT_EQ(reason_phrase(-404), std::nullopt);
}

}  // namespace
}  // namespace tps
