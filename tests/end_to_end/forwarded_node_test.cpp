// A node on another address and port, reached the way the README shows: a TCP forward from
// 127.0.0.1:8080 (socat) to the node. Here the node is the stand-in on 127.0.0.2:9090 in a
// private network namespace, so the forward's road is real while nothing leaves the machine.
#include <gtest/gtest.h>

#include <string>

#include "run_output.hpp"
#include "support/stand_in.hpp"

namespace tps::test {
namespace {

// Arguments: the stand-in, the benchmark. Prints the benchmark's output; exits with its status,
// or 90 and a reason when the node or the forward cannot be started.
constexpr const char* FORWARDED_RUN = R"sh(
set -u
ready=$(mktemp -d)/port
"$1" --bind 127.0.0.2 --port 9090 --ready-file "$ready" >/dev/null &
node=$!
for _ in $(seq 200); do [ -e "$ready" ] && break; sleep 0.05; done
[ -e "$ready" ] || { echo "the node did not start" >&2; exit 90; }
command -v socat >/dev/null || { echo "socat is not installed (scripts/install-deps.sh test)" >&2; exit 90; }
# The README's forward, word for word but the node's address.
socat TCP-LISTEN:8080,bind=127.0.0.1,fork,reuseaddr,backlog=256 TCP:127.0.0.2:9090 &
forward=$!
for _ in $(seq 200); do ss -Hltn 'sport = 8080' | grep -q . && break; sleep 0.05; done
"$2"
status=$?
kill "$forward" "$node"
wait
rm -r "${ready%/port}"
exit "$status"
)sh";

TEST(ForwardedNodeTest, AForwardOnTheFixedAddressReachesANodeElsewhere) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    NetnsOptions options;
    options.with_stand_in = false;
    options.command = {
        "bash", "-c", FORWARDED_RUN, "bash", default_stand_in_binary(), TPS_BENCHMARK_BINARY};
    const NetnsRun run = run_in_private_network(options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // Every request reached the node. With socat's default backlog of 5, a burst of 200 new
    // connections overflows the forward's queue (once here: 116 of Test 1's 500 lost, the run
    // a minute long), so this also holds the README's backlog to its word.
    for (const char* line : {"✅ Successful: 500 (100.0%)", "✅ Successful: 200 (100.0%)",
                             "✅ Successful: 100 (100.0%)", "✅ Funded 10 wallets"}) {
        EXPECT_NE(run.stdout_text.find(line), std::string::npos) << line << "\n" << run.stdout_text;
    }
}

}  // namespace
}  // namespace tps::test
