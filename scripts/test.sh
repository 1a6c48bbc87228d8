#!/usr/bin/env bash
# Installs what the tests need (scripts/install-deps.sh test), then builds and runs every test
# twice: in an optimised build and in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Then the tests of the pieces that share state between threads
# (event loop, semaphore, load runner, HTTP client) run once more under ThreadSanitizer. Last,
# each libFuzzer target runs for a bounded time after its regression inputs (scripts/fuzz.sh).
# Tests that need a private network namespace make it with `unshare -n` as root and with
# `unshare -rn` (a user namespace of one's own) otherwise; only where neither works do they
# skip, and ctest prints the reason after its run. The package tests install into a temporary
# prefix and build the DEB (dpkg-deb --info, --contents, and lintian, which the test group
# installs).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

# Most tests wait on programs, sockets and timers rather than on the processor: three at a time
# per core keeps the cores busy without starving the tests that measure time.
test_jobs=$(($(nproc) * 3))

# While one build's tests run, mostly waiting, the next build compiles behind them at the lowest
# priority: it takes only the processor time the tests leave, so their timing is as it would
# be alone. Its output goes to build/PRESET.log and is shown when it fails.
background=""
background_log=""
# build_behind LOG COMMAND...: starts COMMAND niced in the background.
build_behind() {
  background_log=$1
  shift
  # A process group of its own, so that an early exit stops the compilers too.
  setsid nice -n 19 "$@" >"$background_log" 2>&1 &
  background=$!
}
# wait_behind: waits for the background build; exits with its status when it failed.
wait_behind() {
  local status=0
  wait "$background" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$background_log" >&2
    echo "test.sh: the build behind the tests failed (status $status); its log: $background_log" >&2
    exit "$status"
  fi
  tail -n 1 "$background_log"
}
trap '[ -z "$background" ] || kill -- -"$background" 2>/dev/null || true' EXIT

mkdir -p build
echo "== release: configure, build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

echo "== release: test (the sanitizer build compiles behind, build/sanitize.log)"
cmake --preset sanitize >/dev/null
build_behind build/sanitize.log cmake --build --preset sanitize -j "$(nproc)"
ctest --preset release --timeout 300 -j "$test_jobs"

echo "== sanitize: finish the build, test (ThreadSanitizer and fuzz builds behind, build/tsan.log)"
wait_behind
# The stand-in only serves the ThreadSanitizer tests, uninstrumented: the optimised build's is
# the same program.
cmake --preset tsan -DTPS_STAND_IN_PROGRAM="$PWD/build/release/tools/stand_in_node/stand_in_node" \
  >/dev/null
cmake --preset fuzz >/dev/null
build_behind build/tsan.log bash -c 'cmake --build --preset tsan -j "$(nproc)" \
  --target http_tests load_tests node_api_tests && cmake --build --preset fuzz -j "$(nproc)"'
ctest --preset sanitize --timeout 300 -j "$test_jobs"

echo "== tsan: event loop, semaphore, load runner, HTTP client and connection reuse"
wait_behind
ctest --preset tsan --timeout 300 -j "$test_jobs" \
  -R '^(EventLoopTest|SemaphoreTest|RunnerTest|WorkloadFixture|HttpClientTest|ConnectionReuseTest|TunnelTest|OperationsTest)\.'

echo "== fuzz: each target for 20 s, after the inputs that once made it fail"
scripts/fuzz.sh 20
