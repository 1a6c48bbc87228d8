#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test twice: in an optimised build and
# in a build with AddressSanitizer and UndefinedBehaviorSanitizer. Then the tests of the
# pieces that share state between threads (runtime, semaphore, load runner, HTTP client)
# run once more under ThreadSanitizer.
# Tests that need a private network namespace (unshare -n) run as root and skip otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

for preset in release sanitize; do
  echo "== ${preset}: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" --timeout 300
done

echo "== tsan: runtime, semaphore, load runner and HTTP client"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target common_tests load_tests node_api_tests
ctest --preset tsan --timeout 300 \
  -R '^(RuntimeTest|SemaphoreTest|RunnerTest|WorkloadFixture|HttpClientTest|OperationsTest)\.'
