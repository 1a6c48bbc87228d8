#!/usr/bin/env bash
# Builds everything, starts the stand-in node on 127.0.0.1:8080, runs the benchmark
# against it and stops the stand-in again. Extra arguments go to the stand-in
# (for instance: --on all=delay:20).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh stand-in
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tps_benchmark stand_in_node >/dev/null

workdir=$(mktemp -d)
stand_in_pid=""
cleanup() {
  if [ -n "$stand_in_pid" ]; then
    kill -TERM "$stand_in_pid" 2>/dev/null || true
    wait "$stand_in_pid" 2>/dev/null || true
  fi
  rm -rf "$workdir"
}
trap cleanup EXIT

build/release/tools/stand_in_node/stand_in_node --bind 127.0.0.1 --port 8080 \
  --ready-file "$workdir/ready" "$@" >"$workdir/stand_in.out" 2>&1 &
stand_in_pid=$!

for _ in $(seq 1 100); do
  [ -s "$workdir/ready" ] && break
  if ! kill -0 "$stand_in_pid" 2>/dev/null; then
    echo "The stand-in node could not start on 127.0.0.1:8080:" >&2
    cat "$workdir/stand_in.out" >&2
    stand_in_pid=""
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$workdir/ready" ]; then
  echo "The stand-in node did not become ready on 127.0.0.1:8080 within 10 s." >&2
  exit 1
fi

build/release/src/tps_benchmark
