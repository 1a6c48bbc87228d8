#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang 14 with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each in turn: first every input in
# tests/fuzz/regressions/TARGET/ once, then the fuzzer for SECONDS, seeded from
# tests/fuzz/corpus/TARGET/ (and from what earlier runs found, kept in build/fuzz/corpus/TARGET/).
# An input that fails ends that target's run and is saved under build/fuzz/artifacts/TARGET/; the
# other targets still run, and the script exits with 1. Keep such an input as a regression case:
# copy it into tests/fuzz/regressions/TARGET/, with the fix. Each target's output is in
# build/fuzz/logs/TARGET.log.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET]...    (default: 300 seconds for every target)
#        scripts/fuzz.sh --help
# Targets:
#   proxy_environment   proxy variables and NO_PROXY: read, taken apart, chosen from
#   location            redirect locations resolved against a URL
#   tunnel_replies      a SOCKS5 proxy's answers and an http proxy's answer to CONNECT
#   answer_reader       answers read in arbitrary reads: head, interim answers, body, drain
# Examples:
#   scripts/fuzz.sh 20              what scripts/test.sh runs
#   scripts/fuzz.sh 3600 location   an hour on redirect locations
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'
}

all_targets=(proxy_environment location tunnel_replies answer_reader)

case ${1-} in
  -h | --help) usage; exit 0 ;;
esac
seconds=${1:-300}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "fuzz.sh: SECONDS must be a whole number above 0, not '$seconds'" >&2
  usage >&2
  exit 2
fi
[ $# -eq 0 ] || shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
  if ! printf '%s\n' "${all_targets[@]}" | grep -qx -- "$target"; then
    echo "fuzz.sh: unknown target '$target'" >&2
    usage >&2
    exit 2
  fi
done

scripts/install-deps.sh test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

mkdir -p build/fuzz/logs

# One target: its regression inputs, then the fuzzer. Prints its one-line summary; returns 1
# when an input fails.
fuzz_one() {
  local target=$1
  local binary=build/fuzz/tests/fuzz/fuzz_$target
  local log=build/fuzz/logs/$target.log
  local found=build/fuzz/corpus/$target
  local artifacts=build/fuzz/artifacts/$target
  mkdir -p "$found" "$artifacts"
  : >"$log"

  local regressions
  mapfile -t regressions < <(find "tests/fuzz/regressions/$target" -type f 2>/dev/null | sort)
  if [ ${#regressions[@]} -gt 0 ]; then
    if ! "$binary" "${regressions[@]}" >>"$log" 2>&1; then
      tail -n 40 "$log"
      echo "fuzz.sh: $target fails one of its regression inputs (above; whole output in $log)"
      return 1
    fi
  fi

  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$artifacts/")
  if [ -f "tests/fuzz/$target.dict" ]; then
    options+=(-dict="tests/fuzz/$target.dict")
  fi
  if ! "$binary" "${options[@]}" "$found" "tests/fuzz/corpus/$target" >>"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz.sh: $target found a failing input, saved in $artifacts/ (whole output in $log)"
    return 1
  fi
  local runs coverage
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  echo "fuzz: $target: ${#regressions[@]} regression inputs pass; ${seconds} s, ${runs:-?} runs," \
    "${coverage:-cov: ?}, nothing found"
}

# As many targets at a time as there are cores (each fuzzer is one process on one core); each
# one's summary is printed when all are done, in the order the targets were named.
failed=()
pids=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
    wait -n || true
  done
  fuzz_one "$target" >"build/fuzz/logs/$target.summary" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    cat "build/fuzz/logs/${targets[$i]}.summary"
  else
    cat "build/fuzz/logs/${targets[$i]}.summary" >&2
    failed+=("${targets[$i]}")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
