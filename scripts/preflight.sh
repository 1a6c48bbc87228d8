#!/usr/bin/env bash
# Sends one request of each kind the benchmark sends to http://127.0.0.1:8080, with the
# benchmark's exact bodies, and prints each answer's status and first bytes; also says whether
# the proxy variables would send the benchmark somewhere else. For finding out why every
# request of a run failed. Like a run, it changes the node's state: one faucet request, one
# transaction, one mixing request, one API key. Needs nothing but bash and coreutils.
#
# Usage: tps_preflight [--help]      (in the source tree: scripts/preflight.sh)
# Exit status: 0 when all four answers are 2xx, 1 otherwise, 2 for any argument.
set -uo pipefail
export LC_ALL=C  # lengths in bytes, not characters

case ${1-} in
  -h | --help)
    sed -n '2,/^set /p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  "") ;;
  *)
    echo "${0##*/}: no arguments expected; see --help" >&2
    exit 2
    ;;
esac

host=127.0.0.1 port=8080
timeout_s=10  # for each request; the benchmark waits up to 60 s

# The value of the first of the named variables that is set and not empty, as "NAME=value".
first_set() {
  local name
  for name in "$@"; do
    if [ -n "${!name-}" ]; then
      echo "$name=${!name}"
      return
    fi
  done
}

# Whether one NO_PROXY entry names 127.0.0.1: "*", the address itself, or a range (CIDR)
# holding it. A domain entry names host names only, never an address ("1" or "0.0.1" do not
# name 127.0.0.1).
names_loopback_address() {
  local entry=$1
  entry=${entry#[}
  entry=${entry%]}
  [ "$entry" = "*" ] && return 0
  if [[ $entry =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)\.([0-9]+)/([0-9]+)$ ]]; then
    local bits=${BASH_REMATCH[5]} network=0 i
    ((bits <= 32)) || return 1
    for i in 1 2 3 4; do
      ((BASH_REMATCH[i] <= 255)) || return 1
      network=$(((network << 8) | BASH_REMATCH[i]))
    done
    local address=$(((127 << 24) | 1)) mask=$(((0xFFFFFFFF << (32 - bits)) & 0xFFFFFFFF))
    (((network & mask) == (address & mask)))
    return
  fi
  [ "$entry" = "$host" ]
}

proxy_report() {
  if [ -n "${REQUEST_METHOD+set}" ]; then
    echo "proxy: REQUEST_METHOD is set, so the benchmark ignores every proxy variable and connects directly"
    return
  fi
  local via bypass entry
  via=$(first_set HTTP_PROXY http_proxy ALL_PROXY all_proxy)
  if [ -z "$via" ]; then
    echo "proxy: none of HTTP_PROXY, ALL_PROXY (or lower case) is set; the benchmark connects directly"
    return
  fi
  bypass=$(first_set NO_PROXY no_proxy)
  local entries
  IFS=, read -r -a entries <<<"${bypass#*=}"
  for entry in "${entries[@]}"; do
    entry=$(echo "$entry" | tr -d ' \t')
    if [ -n "$entry" ] && names_loopback_address "$entry"; then
      echo "proxy: ${via%%=*} is set, but ${bypass%%=*} names $host; the benchmark connects directly"
      return
    fi
  done
  echo "proxy: the benchmark would send through ${via#*=} (from ${via%%=*}), not to the node:" \
    "${bypass:-NO_PROXY is not set}${bypass:+ does not name $host}." \
    "Set NO_PROXY=$host (localhost does not count) or unset ${via%%=*}"
}

# The wallets as the benchmark derives them: the first 40 hex digits of SHA-256 of the name.
address_of() { printf '%s' "$1" | sha256sum | cut -c1-40; }
wallet0=$(address_of benchmark_wallet_0)
wallet1=$(address_of benchmark_wallet_1)
timestamp=$(date -u +%Y-%m-%dT%H:%M:%S.%3N+00:00)

work=$(mktemp -d "${TMPDIR:-/tmp}/tps-preflight.XXXXXX")
trap 'rm -rf "$work"' EXIT

# post NAME PATH BODY: one request on its own connection; prints what came back.
ok=0
post() {
  local name=$1 path=$2 body=$3 answer=$work/$1.answer status
  echo
  echo "$name: POST $path"
  echo "  body:   $body"
  timeout "$timeout_s" bash -c '
      exec 3<>"/dev/tcp/$0/$1" || exit 97
      printf "POST %s HTTP/1.1\r\nHost: %s:%s\r\nAccept: */*\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" \
        "$2" "$0" "$1" "${#3}" "$3" >&3
      head -c 65536 <&3' "$host" "$port" "$path" "$body" >"$answer" 2>"$work/$name.err"
  status=$?
  if [ "$status" -eq 97 ]; then
    echo "  answer: none, cannot connect ($(sed 's/^.*: //' "$work/$name.err" | head -n 1))" \
      "- is a node listening on $host:$port?"
    return
  fi
  if [ "$status" -eq 124 ] && [ ! -s "$answer" ]; then
    echo "  answer: none within $timeout_s s (the benchmark would wait 60 s for each)"
    return
  fi
  if [ ! -s "$answer" ]; then
    echo "  answer: none, the connection was closed without one"
    return
  fi
  local status_line
  status_line=$(head -n 1 "$answer" | tr -d '\r')
  echo "  answer: $status_line"
  # The first bytes after the head, control characters made visible.
  echo "  first bytes: $(sed '1,/^\r\{0,1\}$/d' "$answer" | head -c 200 | cat -v | tr '\n' ' ')"
  [[ $status_line =~ ^HTTP/[0-9.]+\ 2[0-9][0-9]( |$) ]] && ok=$((ok + 1))
}

echo "preflight: one request of each kind to http://$host:$port, with the benchmark's bodies"
proxy_report
post faucet /api/v1/faucet "{\"address\":\"$wallet0\"}"
post transaction /api/v1/transactions/send \
  "{\"from\":\"$wallet0\",\"to\":\"$wallet1\",\"amount\":0.001,\"timestamp\":\"$timestamp\"}"
post mixing /api/v1/mixer/send \
  "{\"from_address\":\"$wallet0\",\"to_address\":\"$wallet1\",\"amount\":0.001,\"pool_size_target\":64}"
post api-key /api/v1/privacy/paas/api-keys/generate \
  "{\"wallet_address\":\"$wallet0\",\"tier\":\"free\",\"expires_days\":90}"
echo
echo "$ok of 4 answers were 2xx (a run counts only those as successful)"
[ "$ok" -eq 4 ]
