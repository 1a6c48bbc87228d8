#!/usr/bin/env bash
# Runs the built benchmark against real servers and proxies from Debian's packages, each
# configuration in a network namespace of its own, and checks every run against the server's
# own log and a capture of the loopback interface (tests/interop/check.py says what is checked).
# Installs what it needs with apt-get first (scripts/install-deps.sh interop).
#
# Usage: scripts/interop.sh [OPTION]... [--only NAME...]
#   --only NAME...     run only these configurations (the names below)
#   --lean             run the lean set that scripts/test.sh runs (nginx-short, gunicorn-threads)
#   --repeat N         run each configuration N times (default 1)
#   --benchmark FILE   the tps_benchmark to run (default: build/demo, built if missing)
#   --stand-in FILE    the stand_in_node to run behind the servers (default: beside it)
#   --keep DIR         keep every run's files (logs, capture, output) in DIR
#   --no-install       do not install packages (they must be there)
#   --grace-ms MS      count a request written at most MS after the server's close arrived as
#                      a race, not as written after the close (default 0.05: the client
#                      looks into the socket just before its write, and a close that lands
#                      between the look and the write, microseconds apart, is a race too;
#                      0 counts every one)
#   -h, --help         this text
# Configurations:
#   apache2-default    apache2, event MPM with Debian's settings, proxying to the stand-in
#   apache2-maxka      the same with MaxKeepAliveRequests 10
#   gunicorn-threads   gunicorn's threaded worker (--threads 4), defaults (2 s keep-alive)
#   nginx-short        nginx, keepalive_timeout 1s and keepalive_requests 10
#   lighttpd-idle1     lighttpd, server.max-keep-alive-idle = 1
#   node-http          node's http module with its defaults
#   nginx-tls-307      nginx: 307 from http://127.0.0.1:8080 to https on 8443; both legs
#                      keep a connection 1 s idle and 10 requests at most
#   apache2-tls-307    apache2 with its defaults: the same redirect to its https port
#   haproxy-tls-307    haproxy with its defaults: the same
#   squid              squid via HTTP_PROXY
#   tinyproxy          tinyproxy via HTTP_PROXY
#   microsocks         microsocks via ALL_PROXY=socks5://
#   dante              dante via ALL_PROXY=socks5://
# Exit status: 0 when every run passed its checks, 1 when one did not, 2 on a usage error.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    sed -n '/^# Usage:/,/^set /p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
}

all=(apache2-default apache2-maxka gunicorn-threads nginx-short lighttpd-idle1 node-http
    nginx-tls-307 apache2-tls-307 haproxy-tls-307 squid tinyproxy microsocks dante)
lean=(nginx-short gunicorn-threads)
only=()
repeat=1
benchmark=
stand_in=
keep=
install=1
grace_ms=0.05
while [[ $# -gt 0 ]]; do
    case $1 in
        -h | --help) usage; exit 0 ;;
        --only)
            shift
            while [[ $# -gt 0 && $1 != --* ]]; do only+=("$1"); shift; done
            continue
            ;;
        --lean) only=("${lean[@]}") ;;
        --repeat) repeat=${2:?--repeat needs a number}; shift ;;
        --benchmark) benchmark=${2:?--benchmark needs a file}; shift ;;
        --stand-in) stand_in=${2:?--stand-in needs a file}; shift ;;
        --keep) keep=${2:?--keep needs a directory}; shift ;;
        --no-install) install=0 ;;
        --grace-ms) grace_ms=${2:?--grace-ms needs a number}; shift ;;
        *) echo "interop.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
    shift
done
[[ $repeat =~ ^[1-9][0-9]*$ ]] || { echo "interop.sh: --repeat needs a positive number" >&2; exit 2; }
[[ ${#only[@]} -gt 0 ]] || only=("${all[@]}")
for name in "${only[@]}"; do
    [[ " ${all[*]} " == *" $name "* ]] || { echo "interop.sh: unknown configuration '$name'" >&2; exit 2; }
done

if [[ $(id -u) -ne 0 ]]; then
    echo "interop.sh: needs root (network namespaces, servers dropping privileges, capture)" >&2
    exit 1
fi
if ((install)); then
    group=interop-lean
    for name in "${only[@]}"; do
        [[ " ${lean[*]} " == *" $name "* ]] || group=interop
    done
    scripts/install-deps.sh "$group"
fi

if [[ -z $benchmark ]]; then
    benchmark=$PWD/build/demo/src/tps_benchmark
    if [[ ! -x $benchmark ]]; then
        scripts/install-deps.sh stand-in
        cmake --preset demo > /dev/null
        cmake --build --preset demo -j "$(nproc)"
    fi
fi
benchmark=$(realpath "$benchmark")
[[ -n $stand_in ]] || stand_in=$(dirname "$(dirname "$benchmark")")/tools/stand_in_node/tps_stand_in_node
stand_in=$(realpath "$stand_in")
[[ -x $benchmark && -x $stand_in ]] || { echo "interop.sh: no $benchmark or $stand_in" >&2; exit 1; }

scratch=$(mktemp -d /tmp/interop.XXXXXX)
# Open to the servers that drop to www-data (lighttpd opens its logs there only after that):
# mktemp makes it 0700.
chmod 755 "$scratch"
cleanup() {
    if [[ -z $keep ]]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT
if [[ -n $keep ]]; then
    mkdir -p "$keep"
    scratch=$(realpath "$keep")
fi
results=$scratch/results.jsonl
: > "$results"

cat << 'LEGEND'
interop: per test: sent, successful (the report), 2xx (the server's log), failed (the report);
  failures seen: status (non-2xx answers by code), race (no answer; the server's close reached
  the client after the request was written), stale (written after the server's close had
  reached the client), annc (written after an answer announcing Connection: close), none (no
  answer and no close), unexp (failures neither in the log nor on the wire); then how many
  requests were written after the close had arrived, and by how much at most.
LEGEND
failures=0
started=$(date +%s)
for name in "${only[@]}"; do
    for ((run = 1; run <= repeat; run++)); do
        work=$scratch/$name.$run
        rm -rf "$work" && mkdir -p "$work"
        # A run takes about 10 s; the whole configuration, servers and capture included, is
        # stopped after 150 s whatever happens.
        if ! timeout --kill-after=10 150 unshare -n -- \
            bash tests/interop/run_config.sh "$name" "$work" "$benchmark" "$stand_in" 120; then
            echo "== $name, run $run"
            echo "  FAIL: the run could not be made: $(cat "$work/runner_error" 2> /dev/null || echo 'stopped after 150 s')"
            failures=$((failures + 1))
            continue
        fi
        mapfile -t check_args < "$work/check_args"
        if ! python3 tests/interop/check.py "${check_args[@]}" --run "$run" \
            --exit-code "$work/exit_code" --json "$results" --grace-ms "$grace_ms"; then
            failures=$((failures + 1))
            [[ -n $keep ]] || echo "  (rerun with --keep DIR to keep the run's logs and capture)"
        fi
    done
done
if ((${#only[@]} * repeat > 1)); then
    echo
    python3 tests/interop/summarise.py "$results"
fi
echo "interop: ${#only[@]} configurations x $repeat, $failures failed runs, $(($(date +%s) - started)) s"
[[ -z $keep ]] || echo "interop: files kept in $scratch (figures: $results)"
[[ $failures -eq 0 ]]
