// The head rendered once per URL and method, with each request's Content-Length filled in:
// the bytes of the gathered write must be exactly those Beast writes for the whole request
// built field by field, for every kind of hop the client makes.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>
#include <string>

#include "http/request_head.hpp"

namespace tps::detail {
namespace {

namespace http = boost::beast::http;

// The request as the client once built it for every request: Beast's message, its fields set
// one by one, serialised whole.
std::string built_field_by_field(http::verb method, const std::string& target,
                                 const std::string& host, const std::string& authorization,
                                 const std::string& body) {
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, host);
    request.set(http::field::accept, "*/*");
    if (method == http::verb::post) {
        request.set(http::field::content_type, "application/json");
        request.content_length(body.size());
        request.body() = body;
    }
    if (!authorization.empty()) {
        request.set(http::field::proxy_authorization, authorization);
    }
    std::ostringstream out;
    out << request;
    return out.str();
}

std::string gathered(const RequestBuffers& buffers) {
    std::string bytes;
    for (const auto& buffer : buffers) {
        bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
    }
    return bytes;
}

TEST(RequestHead, TheGatheredWriteIsTheRequestBeastWouldWrite) {
    struct Case {
        const char* name;
        http::verb method;
        std::string target;
        std::string host;
        std::string authorization;
        std::string body;
    };
    const std::string long_body(123456, 'x');
    const Case cases[] = {
        {"a transaction, origin-form", http::verb::post, "/api/v1/transactions/send",
         "127.0.0.1:8080", "", R"({"from":"a","to":"b","amount":0.001})"},
        {"an empty body still has its length", http::verb::post, "/api/v1/faucet", "127.0.0.1:8080",
         "", ""},
        {"a body of six digits' length", http::verb::post, "/x", "node.example:80", "", long_body},
        {"through an http proxy, with its credentials", http::verb::post,
         "http://node.example:8080/api/v1/mixer/send", "node.example:8080", "Basic dXNlcjpwYXNz",
         R"({"pool_size_target":64})"},
        {"an IPv6 host with a query", http::verb::post, "/a?b=c&d", "[::1]:8080", "", "{}"},
        {"a GET after a 303: no body, no body fields", http::verb::get, "/__stand_in/ok",
         "127.0.0.1:8080", "", ""},
        {"a GET through an http proxy", http::verb::get, "http://h:1/p", "h:1", "Basic eDp5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RequestHead head(c.method, c.target, c.host, c.authorization);
        EXPECT_EQ(head.method(), c.method);
        LengthDigits digits;
        EXPECT_EQ(gathered(head.buffers(c.body, digits)),
                  built_field_by_field(c.method, c.target, c.host, c.authorization, c.body));
    }
}

TEST(RequestHead, OneHeadServesBodiesOfEveryLength) {
    // Rendered once, used for request after request: each gets its own length, and none
    // leaves a trace in the head the next one uses.
    const RequestHead head(http::verb::post, "/api/v1/faucet", "127.0.0.1:8080", "");
    const std::string bodies[] = {"{}", std::string(9, 'a'),      std::string(10, 'b'),
                                  "",   std::string(100000, 'c'), "{}"};
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.size());
        LengthDigits digits;
        EXPECT_EQ(
            gathered(head.buffers(body, digits)),
            built_field_by_field(http::verb::post, "/api/v1/faucet", "127.0.0.1:8080", "", body));
        EXPECT_EQ(std::string(digits.chars.data(), digits.size), std::to_string(body.size()));
    }
}

}  // namespace
}  // namespace tps::detail
