// Proxy variables and NO_PROXY as anyone may set them. Whatever they hold, reading, taking
// apart and choosing from them never faults; a proxy that is chosen is always one that was
// taken apart (the client finds it by its URL); and a value that cannot work is refused with a
// message that shows nothing of the userinfo put into it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/error.hpp"
#include "fuzz_check.hpp"
#include "http/proxy.hpp"

namespace {

using Variables = std::map<std::string, std::string>;

constexpr std::array<const char*, 9> NAMES = {
    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",    "ALL_PROXY",
    "all_proxy",  "NO_PROXY",   "no_proxy",    "REQUEST_METHOD",
};
constexpr std::size_t MAX_VALUE_BYTES = 256;

// An environment variable holds no NUL byte.
std::string variable_value(FuzzedDataProvider& data) {
    std::string value = data.ConsumeRandomLengthString(MAX_VALUE_BYTES);
    value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
    return value;
}

tps::ProxyEnvironment environment_of(const Variables& variables) {
    return tps::read_proxy_environment([&variables](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    });
}

// Any variables, any hosts.
void choose_among_arbitrary_variables(FuzzedDataProvider& data) {
    Variables variables;
    for (const char* name : NAMES) {
        if (data.ConsumeBool()) {
            variables[name] = variable_value(data);
        }
    }
    const tps::ProxyEnvironment environment = environment_of(variables);
    const auto proxies = tps::parse_proxies(environment);
    while (data.remaining_bytes() > 0) {
        const char* scheme = data.ConsumeBool() ? "http" : "https";
        const std::string host = data.ConsumeRandomLengthString(MAX_VALUE_BYTES);
        const auto chosen = tps::proxy_url_for(environment, scheme, host);
        // The client's choice, taken apart, is the same proxy as the rule's on the text.
        if (proxies.ok()) {
            const tps::Proxy* parsed = tps::proxy_for(proxies.value(), scheme, host);
            FUZZ_CHECK((parsed == nullptr) == !chosen);
            FUZZ_CHECK(parsed == nullptr || *parsed == tps::parse_proxy(*chosen, "").value());
        }
        if (chosen) {
            FUZZ_CHECK(!environment.cgi);
        }
    }
}

// A value with a user name and a password in it, whatever stands around and inside them.
void never_show_userinfo(FuzzedDataProvider& data) {
    static constexpr std::array<const char*, 8> SCHEMES = {
        "", "http://", "HTTP://", "socks5://", "socks5h://", "ftp://", "1x://", " http://",
    };
    static constexpr std::array<const char*, 3> VARIABLES = {"HTTP_PROXY", "https_proxy",
                                                             "ALL_PROXY"};
    const std::string scheme = SCHEMES.at(data.ConsumeIntegralInRange<std::size_t>(0, 7));
    const std::string variable = VARIABLES.at(data.ConsumeIntegralInRange<std::size_t>(0, 2));
    const std::string user_tail = variable_value(data);
    const std::string password_head = variable_value(data);
    const std::string password_tail = variable_value(data);
    const std::string host = variable_value(data);
    const std::string userinfo =
        "alice" + user_tail + ":" + password_head + "s3cr3t" + password_tail;
    if (host.find('@') != std::string::npos || host.find("alice") != std::string::npos ||
        host.find("s3cr3t") != std::string::npos) {
        return;  // the host part would hold (what looks like) userinfo
    }
    if (scheme.empty() && userinfo.find("://") != std::string::npos) {
        return;  // "alice...://" reads as a scheme, not as a user name
    }
    const auto proxies =
        tps::parse_proxies(environment_of({{variable, scheme + userinfo + "@" + host}}));
    if (!proxies.ok()) {
        const std::string report = tps::render_error_report(proxies.error());
        FUZZ_CHECK(report.find("alice") == std::string::npos);
        FUZZ_CHECK(report.find("s3cr3t") == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    if (data.ConsumeBool()) {
        choose_among_arbitrary_variables(data);
    } else {
        never_show_userinfo(data);
    }
    return 0;
}
