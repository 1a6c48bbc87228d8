// Whether a host is an address or a name, and how "host:port" is written for it.
#include <gtest/gtest.h>

#include <string>

#include "http/authority.hpp"

namespace tps {
namespace {

TEST(AuthorityTest, AHostIsAnAddressOnlyWhenItSpellsOneWhole) {
    struct Case {
        std::string host;
        int version;  // 4, 6, or 0 for a name
        std::string authority;
    };
    const Case cases[] = {
        {"127.0.0.1", 4, "127.0.0.1:8080"},
        {"::1", 6, "[::1]:8080"},
        {"2001:db8::7", 6, "[2001:db8::7]:8080"},
        {"::ffff:10.0.0.1", 6, "[::ffff:10.0.0.1]:8080"},
        {"localhost", 0, "localhost:8080"},
        {"node.example", 0, "node.example:8080"},
        {"1.2.3", 0, "1.2.3:8080"},
        {"256.0.0.1", 0, "256.0.0.1:8080"},
        {"127.0.0.1 ", 0, "127.0.0.1 :8080"},
        {"", 0, ":8080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto address = numeric_address(c.host);
        const int version = !address ? 0 : address->is_v4() ? 4 : 6;
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(authority_of(c.host, 8080), c.authority);
    }
}

}  // namespace
}  // namespace tps
