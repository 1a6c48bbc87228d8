// scripts/preflight.sh against the stand-in: the benchmark's four bodies byte for byte, what it
// prints for each kind of answer, and its reading of the proxy variables next to the client's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "http/proxy.hpp"
#include "node_api/request_bodies.hpp"
#include "node_api/wallet.hpp"
#include "project_version.hpp"
#include "run_output.hpp"

namespace tps::test {
namespace {

// The script with none of the caller's proxy variables, plus `environment` ("NAME=value").
NetnsRun run_preflight(std::vector<std::string> stand_in_args, bool with_stand_in = true,
                       const std::vector<std::string>& environment = {},
                       const std::vector<std::string>& arguments = {}) {
    // The command grows into one line for env: first the -u removals, then the NAME=value
    // assignments, then bash with the script and its arguments. env reads its words in that order
    // and runs the first one that is neither an option nor an assignment, so the steps below can't
    // be swapped.
    NetnsOptions options;
    options.command = {"env"};
    // REQUEST_METHOD is no proxy variable, but one of the proxy cases below sets it, so a value
    // inherited from the caller must not reach the other cases.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
        options.command.insert(options.command.end(), {"-u", name});
    }
    // env removes names before it sets any, so a variable just removed with -u can be given a new
    // value here.
    options.command.insert(options.command.end(), environment.begin(), environment.end());
    options.command.insert(options.command.end(),
                           {"bash", std::string(TPS_SOURCE_DIR) + "/scripts/preflight.sh"});
    // Words after the script's path are handed to the script by bash, not read as options of bash
    // itself.
    options.command.insert(options.command.end(), arguments.begin(), arguments.end());
    options.with_stand_in = with_stand_in;
    options.stand_in_args = std::move(stand_in_args);
    // Leaves ample room for the case in which the node never answers and the script reports that
    // after 10 s.
    options.timeout = std::chrono::seconds(60);
    return run_in_private_network(options);
}

// A literal search, so the dots, brackets and question marks in the expected texts need no
// escaping.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The time in the transaction is the one value that can't be known beforehand: it is read out of
// the logged body and put into the expected one, so its form is checked by the pattern and all the
// other bytes by comparison.
TEST(PreflightTest, SendsTheBenchmarksFourBodiesAndPrintsEachAnswer) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    const auto run = run_preflight({});
    EXPECT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
    EXPECT_TRUE(contains(run.stdout_text, "4 of 4 answers were 2xx")) << run.stdout_text;

    const std::string w0 = Wallet::from_name("benchmark_wallet_0").address;
    const std::string w1 = Wallet::from_name("benchmark_wallet_1").address;
    // Must stop the test when it fails, since the next lines index the log; the transaction is
    // expected second, after the faucet request.
    ASSERT_EQ(run.requests.size(), 4U) << run.stdout_text;
    std::smatch timestamp;
    const std::string& transaction = run.requests[1].body;
    // Group 1 is the whole time without its quotes, group 2 the optional fraction: .120000000
    // would have to appear as .120. The backslash before the last quote keeps the parenthesis and
    // quote from ending the raw string early.
    ASSERT_TRUE(std::regex_search(
        transaction, timestamp,
        // The benchmark's form: nanoseconds, shortened by whole groups of three zeros.
        std::regex(
            R"("timestamp":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{9}|\.\d{6}|\.\d{3})?\+00:00)\")")))
        << transaction;
    const std::map<std::string, std::string> expected = {
        {"/api/v1/faucet", to_json(FaucetRequest{w0})},
        {"/api/v1/transactions/send", to_json(TransactionRequest{w0, w1, 0.001, timestamp[1]})},
        {"/api/v1/mixer/send", to_json(MixingRequest{w0, w1, 0.001, 64})},
        {"/api/v1/privacy/paas/api-keys/generate", to_json(PaasApiKeyRequest{w0, "free", 90})},
    };
    for (const LoggedRequest& request : run.requests) {
        // Guards the at() below, which would throw for a path that is not in the map.
        ASSERT_EQ(expected.count(request.target), 1U) << request.target;
        EXPECT_EQ(request.body, expected.at(request.target)) << request.target;
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json") << request.target;
        // The logged status is optional; a request that got no answer compares unequal to 200 and
        // fails here.
        EXPECT_EQ(request.status, 200U) << request.target;
        // Path, body and answer are sought as one piece of text, so an answer printed under
        // another request doesn't count.
        EXPECT_TRUE(contains(run.stdout_text, "POST " + request.target + "\n  body:   " +
                                                  request.body + "\n  answer: HTTP/1.1 200 OK\n"))
            << run.stdout_text;
    }
}

TEST(PreflightTest, EveryKindOfFailureIsNamedAndMakesItFail) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    struct Case {
        std::vector<std::string> stand_in_args;
        bool with_stand_in;
        std::vector<std::string> expected;
    };
    // Each fault is set on one endpoint, which leaves three good answers of four; in the last case
    // nothing listens at all, hence 0 of 4.
    const Case cases[] = {
        {{"--on", "transactions=status:503"},
         true,
         {"answer: HTTP/1.1 503 Service Unavailable", "3 of 4 answers were 2xx"}},
        {{"--on", "paas=close"}, true, {"answer: none, the connection was closed without one"}},
        {{"--on", "mixer=hang"}, true, {"answer: none within 10 s", "3 of 4 answers were 2xx"}},
        {{},
         false,
         {"answer: none, cannot connect (Connection refused) - is a node listening on "
          "127.0.0.1:8080?",
          "0 of 4 answers were 2xx"}},
    };
    for (const Case& c : cases) {
        const auto run = run_preflight(c.stand_in_args, c.with_stand_in);
        // The exit code is 1 whether one answer is missing or all four are.
        EXPECT_EQ(run.exit_code, 1) << run.stdout_text;
        for (const std::string& text : c.expected) {
            EXPECT_TRUE(contains(run.stdout_text, text)) << text << "\n" << run.stdout_text;
        }
    }
}

TEST(PreflightTest, FollowsRedirectsOnTheNodeAsTheBenchmarkDoes) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    struct Case {
        std::vector<std::string> stand_in_args;
        int exit_code;
        std::vector<std::string> expected;
        // Cases that leave this out keep 1: the original request, whether it was redirected or
        // not.
        std::size_t mixer_requests = 1;  // as the node logged them
    };
    const Case cases[] = {
        {{"--on", "transactions=redirect:307:/__stand_in/ok"},
         0,
         {"answer: HTTP/1.1 307 Temporary Redirect\n"
          "  location: /__stand_in/ok, followed as the benchmark follows it: POST /__stand_in/ok\n"
          "  answer: HTTP/1.1 200 OK\n",
          "4 of 4 answers were 2xx"}},
        // 301-303 go on as a GET; a URL naming this node is a path on it.
        {{"--on", "faucet=redirect:303:http://127.0.0.1:8080/__stand_in/ok"},
         0,
         {"followed as the benchmark follows it: GET /__stand_in/ok\n  answer: HTTP/1.1 200 OK",
          "4 of 4 answers were 2xx"}},
        {{"--on", "mixer=redirect-self:308"},
         1,
         {"one redirect more than the 10 a run follows", "3 of 4 answers were 2xx"},
         // A loop is followed ten times, and the eleventh redirect is the verdict.
         11},
        {{"--on", "paas=redirect:302:https://elsewhere.example/keys"},
         1,
         {"location: https://elsewhere.example/keys, not followed here", "3 of 4 answers were 2xx",
          "1 answer(s) a redirect the preflight did not follow"}},
    };
    for (const Case& c : cases) {
        const auto run = run_preflight(c.stand_in_args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.stdout_text;
        for (const std::string& text : c.expected) {
            EXPECT_TRUE(contains(run.stdout_text, text)) << text << "\n" << run.stdout_text;
        }
        // Counted by path, so a request sent on to another path is left out. The 308 loop returns
        // to the same path: the first request and ten followed redirects make 11.
        EXPECT_EQ(std::count_if(run.requests.begin(), run.requests.end(),
                                [](const LoggedRequest& request) {
                                    return request.target == "/api/v1/mixer/send";
                                }),
                  static_cast<std::ptrdiff_t>(c.mixer_requests))
            << run.stdout_text;
    }
}

// Neither call needs a node, so none is started. Wrong usage gives 2, apart from the 1 of a failed
// check, and leaves standard output empty.
TEST(PreflightTest, VersionAndArguments) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    const auto version = run_preflight({}, false, {}, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.stdout_text, "tps_preflight " + std::string(project::version) + "\n");
    const auto other = run_preflight({}, false, {}, {"--verbose"});
    EXPECT_EQ(other.exit_code, 2);
    EXPECT_EQ(other.stdout_text, "");
}

TEST(PreflightTest, ReadsTheProxyVariablesAsTheBenchmarkDoes) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"HTTP_PROXY=http://proxy.invalid:3128"},
        {"http_proxy=http://lower.invalid:1", "NO_PROXY=localhost"},
        {"HTTP_PROXY=", "http_proxy=http://lower.invalid:2"},
        {"ALL_PROXY=socks5://all.invalid:1080"},
        {"ALL_PROXY=socks5://all.invalid:1080", "no_proxy=127.0.0.1"},
        {"HTTP_PROXY=http://p.invalid:1", "NO_PROXY=127.0.0.0/8"},
        {"HTTP_PROXY=http://p.invalid:1", "NO_PROXY=10.0.0.0/8, example.com,[::1]"},
        {"HTTP_PROXY=http://p.invalid:1", "NO_PROXY=example.com, *"},
        {"HTTP_PROXY=http://p.invalid:1", "NO_PROXY=0.0.0.0/0"},
        {"HTTP_PROXY=http://p.invalid:1", "NO_PROXY=1, 0.0.1,.0.0.1"},
        {"HTTPS_PROXY=http://p.invalid:1"},
        {"HTTP_PROXY=http://p.invalid:1", "REQUEST_METHOD=GET"},
    };
    for (const auto& environment : cases) {
        std::map<std::string, std::string> values;
        for (const std::string& assignment : environment) {
            // Split at the first equals sign. "HTTP_PROXY=" gives an empty value, which stays in
            // the map and so differs from a variable that is not set.
            const auto equals = assignment.find('=');
            values[assignment.substr(0, equals)] = assignment.substr(equals + 1);
        }
        // Stands in for getenv: null for a name the case doesn't set, otherwise a pointer into the
        // map, which is not changed while the pointers are in use.
        const auto proxy =
            proxy_url_for(read_proxy_environment([&](const char* name) -> const char* {
                              const auto found = values.find(name);
                              return found == values.end() ? nullptr : found->second.c_str();
                          }),
                          "http", "127.0.0.1");
        // The script gets the same assignments, and run_preflight has removed the caller's, so
        // both readers decide on equal input.
        const auto run = run_preflight({}, false, environment);
        std::string described;
        for (const std::string& assignment : environment) {
            described += assignment + " ";
        }
        if (proxy) {
            EXPECT_TRUE(contains(run.stdout_text, "would send through " + *proxy + " "))
                << described << "\n"
                << run.stdout_text;
        } else {
            EXPECT_TRUE(contains(run.stdout_text, "connects directly")) << described << "\n"
                                                                        << run.stdout_text;
        }
    }
}

}  // namespace
}  // namespace tps::test
