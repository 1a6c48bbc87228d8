#!/usr/bin/env bash
# Sends one request of each kind the benchmark sends to http://127.0.0.1:8080, with the
# benchmark's exact bodies, and prints each answer's status and first bytes; also says whether
# the proxy variables would send the benchmark somewhere else. For finding out why every
# request of a run failed. Like a run, it changes the node's state: one faucet request, one
# transaction, one mixing request, one API key. Needs nothing but bash and coreutils.
#
# A redirect (301, 302, 303, 307, 308 with a Location) is followed as the benchmark follows it,
# at most 10 times, 301-303 as a GET without body and 307/308 repeating the POST, when its
# Location is a path on the same node ("/...", or http://127.0.0.1:8080/...). One that leads
# elsewhere (another host or port, https) is shown, not followed: the benchmark would follow
# it, so that answer is left unjudged.
#
# Usage: tps_preflight [--help | --version]      (in the source tree: scripts/preflight.sh)
# Exit status: 0 when all four answers (after the redirects) are 2xx, 1 otherwise (a redirect
# left unfollowed included), 2 for any other argument.
set -uo pipefail
export LC_ALL=C  # lengths in bytes, not characters

# The installed copy has the version written in; the source tree's copy reads it from the
# project's CMakeLists.txt.
version="@PROJECT_VERSION@"
if [[ $version == *@* ]]; then
  version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' \
    "$(dirname "${BASH_SOURCE[0]}")/../CMakeLists.txt" 2>/dev/null | head -n 1)
fi

case ${1-} in
  -h | --help)
    sed -n '2,/^set /p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  --version)
    echo "tps_preflight ${version:-(version unknown)}"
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
# As the benchmark writes it: the clock's nanoseconds, shortened by whole groups of three zeros.
read -r seconds nanoseconds <<<"$(date -u '+%Y-%m-%dT%H:%M:%S %N')"
fraction=.$nanoseconds
while [[ $fraction == *000 ]]; do fraction=${fraction%000}; done
[ "$fraction" = . ] && fraction=
timestamp=$seconds$fraction+00:00

work=$(mktemp -d "${TMPDIR:-/tmp}/tps-preflight.XXXXXX")
trap 'rm -rf "$work"' EXIT

max_redirects=10  # as the benchmark
base=http://$host:$port

# send METHOD TARGET BODY ANSWER_FILE: one request on its own connection (a body only for a
# POST); the answer's first 64 KiB go to ANSWER_FILE, the errors to ANSWER_FILE.err. Returns
# 97 when it cannot connect, 124 when the time ran out.
send() {
  timeout "$timeout_s" bash -c '
      exec 3<>"/dev/tcp/$0/$1" || exit 97
      if [ "$2" = POST ]; then
        printf "POST %s HTTP/1.1\r\nHost: %s:%s\r\nAccept: */*\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" \
          "$3" "$0" "$1" "${#4}" "$4" >&3
      else
        printf "%s %s HTTP/1.1\r\nHost: %s:%s\r\nAccept: */*\r\nConnection: close\r\n\r\n" \
          "$2" "$3" "$0" "$1" >&3
      fi
      head -c 65536 <&3' "$host" "$port" "$1" "$2" "$3" >"$4" 2>"$4.err"
}

# post NAME PATH BODY: one request, and the redirects after it; prints what came back.
ok=0 unfollowed=0
post() {
  local name=$1 method=POST target=$2 body=$3 answer=$work/$1.answer status redirects=0
  echo
  echo "$name: POST $target"
  echo "  body:   $body"
  while :; do
    send "$method" "$target" "$body" "$answer"
    status=$?
    if [ "$status" -eq 97 ]; then
      echo "  answer: none, cannot connect ($(sed 's/^.*: //' "$answer.err" | head -n 1))" \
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
    local status_line code location
    status_line=$(head -n 1 "$answer" | tr -d '\r')
    echo "  answer: $status_line"
    code=
    [[ $status_line =~ ^HTTP/[0-9.]+\ ([0-9][0-9][0-9])( |$) ]] && code=${BASH_REMATCH[1]}
    location=$(sed -n '2,/^\r\{0,1\}$/p' "$answer" | tr -d '\r' |
      sed -n 's/^[Ll][Oo][Cc][Aa][Tt][Ii][Oo][Nn]:[ \t]*//p' | head -n 1)
    location=${location%"${location##*[! $'\t']}"}  # without trailing blanks
    case $code in
      301 | 302 | 303 | 307 | 308) ;;
      *) location= ;;
    esac
    if [ -z "$location" ]; then
      # The first bytes after the head, control characters made visible.
      echo "  first bytes: $(sed '1,/^\r\{0,1\}$/d' "$answer" | head -c 200 | cat -v | tr '\n' ' ')"
      [[ $code == 2?? ]] && ok=$((ok + 1))
      return
    fi
    if ((redirects == max_redirects)); then
      echo "  location: $location, one redirect more than the $max_redirects a run follows:" \
        "the benchmark counts this request as failed"
      return
    fi
    # Only a path on this node is followed: the same node under the same name.
    case $location in
      "$base"/*) location=${location#"$base"} ;;
      "$base") location=/ ;;
    esac
    if [[ $location != /* || $location == //* ]]; then
      echo "  location: $location, not followed here (only a path on $host:$port is); the" \
        "benchmark would follow it, so this answer is not judged"
      unfollowed=$((unfollowed + 1))
      return
    fi
    redirects=$((redirects + 1))
    target=${location%%#*}  # a fragment is never sent
    if [[ $code == 30[123] ]]; then
      method=GET body=
    fi
    echo "  location: $location, followed as the benchmark follows it: $method $target"
  done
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
if ((unfollowed > 0)); then
  echo "$unfollowed answer(s) a redirect the preflight did not follow: a run follows it, and" \
    "counts what it finds there"
fi
[ "$ok" -eq 4 ]
