#!/usr/bin/env bash
# Records the runs tps_compare's tests judge: real runs of the benchmark against the stand-in
# node on 127.0.0.1:8080 inside a private network namespace (as root: unshare -n).
#
# Usage: sudo unshare -n -- bash tests/data/series/record.sh BUILD_DIR OUT_DIR ROUNDS NAME=ARGS...
#   Each round runs the benchmark once against a fresh stand-in for each NAME, given ARGS
#   (space-separated, may be empty), and keeps its standard output as OUT_DIR/NAME/run-RRR.txt.
#   Taking the behaviours in turn spreads whatever else the machine does over all of them
#   alike, so that a difference between them is the node's and not the hour's.
#
# The runs here were recorded with
#   record.sh build/release tests/data/series 15 "delay20=--on all=delay:20" "delay25=--on all=delay:25"
#   record.sh build/release tests/data/series 30 "instant="
# on a 2-core machine that other builds were using at the same time. Both programs ran with
# real-time priority (chrt -f 10, the default of PRIORITY below): at normal priority the
# compilers around them made a 20 ms node look no faster than a 25 ms one.
set -u

build=$1 root=$2 rounds=$3
shift 3
read -r -a priority <<<"${PRIORITY-chrt -f 10}"
benchmark=$build/src/tps_benchmark
stand_in=$build/tools/stand_in_node/stand_in_node
[ -x "$stand_in" ] || stand_in=$build/tools/stand_in_node/tps_stand_in_node
ip link set lo up
for round in $(seq -f %03g 1 "$rounds"); do
  for behaviour in "$@"; do
    name=${behaviour%%=*}
    read -r -a arguments <<<"${behaviour#*=}"
    mkdir -p "$root/$name"
    rm -f "$root/ready"
    "${priority[@]}" "$stand_in" --ready-file "$root/ready" "${arguments[@]}" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 400); do
      [ -e "$root/ready" ] && break
      sleep 0.025
    done
    rm -f "$root/ready"
    "${priority[@]}" timeout 60 "$benchmark" >"$root/$name/run-$round.txt" 2>/dev/null
    kill -TERM "$pid"
    wait "$pid"
    sleep 0.5
  done
done
