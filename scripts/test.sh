#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test twice: in an optimised build and
# in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
# Tests that need a private network namespace (unshare -n) run as root and skip otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in release sanitize; do
  echo "== ${preset}: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" --timeout 300
done
