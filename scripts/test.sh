#!/usr/bin/env bash
# Installs what the tests need (scripts/install-deps.sh test), then builds and runs every test
# twice: in an optimised build and in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Then the tests of the pieces that share state between threads
# (event loop, semaphore, load runner, HTTP client) run once more under ThreadSanitizer. Last,
# each libFuzzer target runs for a bounded time after its regression inputs (scripts/fuzz.sh),
# and, as root, the optimised benchmark runs against a lean set of real servers
# (scripts/interop.sh --lean, which installs its own packages).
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

for preset in release sanitize; do
  echo "== ${preset}: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" --timeout 300 -j "$test_jobs"
done

echo "== tsan: event loop, semaphore, load runner, HTTP client and connection reuse"
# The stand-in only serves these tests, uninstrumented: the optimised build's is the same program.
cmake --preset tsan -DTPS_STAND_IN_PROGRAM="$PWD/build/release/tools/stand_in_node/tps_stand_in_node" \
  >/dev/null
# The programs and tests of the files marked THREADED in CMake, and only they: the target
# tsan_tests builds them, and their tests carry the label tsan. The preset leaves the death
# tests out: they fork a threaded process, which ThreadSanitizer does not follow, and the
# forks' load makes the timing tests beside them miss.
cmake --build --preset tsan -j "$(nproc)" --target tsan_tests
ctest --preset tsan --timeout 300 -j "$test_jobs" -L tsan

echo "== fuzz: each target for 20 s, after the inputs that once made it fail"
scripts/fuzz.sh 20

echo "== interop: the optimised benchmark against real servers (scripts/interop.sh --lean)"
# Servers that drop privileges, network namespaces of their own and a loopback capture need
# root; CI runs as root.
if [ "$(id -u)" -eq 0 ]; then
  scripts/interop.sh --lean --benchmark build/release/src/tps_benchmark
else
  echo "interop: skipped: it needs root (scripts/interop.sh --lean as root runs it)"
fi
