#!/usr/bin/env bash
# Installs what it needs, builds the benchmark and the stand-in node, starts the stand-in on
# 127.0.0.1:8080, runs the benchmark against it (its output is the run's report) and stops the
# stand-in again. Arguments go to the stand-in, to choose how the node behaves.
#
# Usage: scripts/run-demo.sh [STAND_IN_OPTION]...
#        scripts/run-demo.sh --help
# Examples:
#   scripts/run-demo.sh --on all=delay:20        every answer 20 ms late
#   scripts/run-demo.sh --on faucet=status:429   the faucet refuses
# The stand-in's options and behaviours: man -l man/tps_stand_in_node.1, or
# build/demo/tools/stand_in_node/tps_stand_in_node --help once built.
# Stops with an error if something already listens on port 8080.
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1-} in
  -h | --help)
    sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
esac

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

# show_progress: Ninja's "[done/total]" lines as one line that counts up on a terminal, and
# as they come elsewhere.
show_progress() {
  if [ -t 2 ]; then
    local line
    while IFS= read -r line; do
      [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] &&
        printf '\r   step %s of %s' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" >&2
    done
    printf '\n' >&2
  else
    grep --line-buffered -E '^\[[0-9]+/[0-9]+\]' | sed -u 's/^/   /' >&2 || true
  fi
}

echo "== installing what is missing (scripts/install-deps.sh stand-in)" >&2
scripts/install-deps.sh stand-in
echo "== configuring (build/demo)" >&2
cmake --preset demo >"$workdir/configure.log" 2>&1 || { cat "$workdir/configure.log" >&2; exit 1; }
echo "== building tps_benchmark and tps_stand_in_node (a few minutes the first time)" >&2
if ! cmake --build --preset demo -j "$(nproc)" --target tps_benchmark stand_in_node 2>&1 |
  tee "$workdir/build.log" | show_progress; then
  echo "The build failed:" >&2
  cat "$workdir/build.log" >&2
  exit 1
fi

echo "== starting the stand-in node on 127.0.0.1:8080 $*" >&2
build/demo/tools/stand_in_node/tps_stand_in_node --bind 127.0.0.1 --port 8080 \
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

echo "== running the benchmark" >&2
build/demo/src/tps_benchmark
