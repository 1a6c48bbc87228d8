#!/usr/bin/env bash
# Compares our load path (tps_burst) with established load tools on the same work: bursts of
# POSTs of a transaction body against the stand-in node on a loopback port, once with instant
# answers and once with every answer 20 ms late. Each repetition runs every client once, in an
# order that rotates from one repetition to the next, each in a fresh process (cold
# connections). Every run is measured by tps_rusage (CPU time, peak memory) and bounded by a
# timeout. Prints the medians per client and scenario, our figures against the best peer's,
# and the performance targets with where each comes from; draws one SVG picture per scenario
# (the latency distribution of every client, and their throughput side by side) with gnuplot.
# Then the marginal CPU of one more request: ours, ab -k and h2load each run bursts of 500 and
# of 5,000 requests against the instant stand-in (and --baseline's build, when given), and
# (CPU at 5,000 - CPU at 500) / 4,500 is what one more request costs, start-up cancelled out;
# beside it whether our peak memory stays flat from the one burst to the other. The floors run
# the same bursts, as the least any client can spend: tps_floor on epoll, alone ("floor") and
# looking at each kept connection before using it again as ours does ("floor+look"), the same
# setting each connection's watch again once a request as a client on Asio's reactor must
# ("floor+watch"), or instead trying the answer's read once before it waits, which meets EAGAIN,
# as ours does ("floor+try"; the cheaper of these two is the least a client on the reactor
# ours runs on can spend), the same with the connections in an epoll set of their own that
# the reactor's set watches and sets again once a wake-up ("floor+nested": what a client on
# that reactor could spend by keeping its connections out of the reactor's hands), floor+look
# making each request's body anew as the benchmark does ("floor+work": what no client of this
# benchmark can leave out, so that ours beyond it is its transport, permits and records), the
# same with the connections in their own set as floor+nested ("floor+nested+work": the least a
# client built as ours is can spend), and tps_floor_uring, the same as floor on io_uring with its system calls batched ("floor-uring",
# where liburing was installed when it was built). The marginal bursts run against the
# stand-in and then, where nginx is installed, against nginx answering the transactions
# itself (its mixing requests, which only the warm-up sends, passed on to the stand-in, which
# answers them late): a node that is not ours.
# Then the system calls of one more request, ours beside the floor that looks before reuse:
# counted over a burst of 2,500 less one of 500, divided by 2,000, by perf stat on the kernel's
# syscall tracepoints where perf may open them (root), else by strace -c. strace slows the
# traced client so much that an answer is often there already when a read is first tried,
# which hides the reads that meet EAGAIN; the tracepoints cost next to nothing. Ours spends,
# per reused connection, the look into the socket just before the write (a recv with
# MSG_PEEK): what it costs to never write a request on a connection whose close had already
# arrived; and per wake-up, not per request, an epoll_wait on Asio's set and one on its own
# readiness set, and the epoll_ctl that watches the readiness set again.
# Last, the clock: how much later than the node a client stops a request's clock. Ours and a
# floor (tps_floor: one thread, raw epoll, every answer ready together stamped with the time
# epoll_wait returned) each run a burst against a 20 ms stand-in that logs every request,
# with every connection opened beforehand (ours: the second burst of one process). A
# client's P99 less the node's own P99 (from reading a request to answering it, in its log)
# is what the client adds at the tail; ours may add at most 1 ms more than the floor.
#
# Usage: bench/compare.sh [--repetitions N] [--requests N] [--concurrency C]
#                         [--server-threads N] [--build-dir DIR] [--no-build] [--keep DIR]
#                         [--pictures DIR] [--baseline BINARY] [--no-marginal] [--no-clock]
#                         [--no-syscalls] [--no-nginx] [--help]
#   --repetitions N     runs of every client per scenario (default 5)
#   --requests N        POSTs per burst (default 500); --concurrency C: at most C in flight
#                       (default 200); the targets are checked only for 500 at 200
#   --server-threads N  threads of the stand-in node (default 1)
#   --build-dir DIR     where tps_burst, tps_rusage and tps_stand_in_node are (default
#                       build/bench, configured by the bench preset and built first unless
#                       --no-build; another DIR must be configured already)
#   --keep DIR          keep every run's raw output in DIR
#   --pictures DIR      where the SVG pictures go (default BUILD_DIR/bench)
#   --baseline BINARY   adds a client "before": another build of tps_burst (an older commit,
#                       say), run like ours, so that a change to our load path is measured
#                       against what it replaces in the same invocation
#   --no-marginal       leaves out the bursts of 500 and 5,000 requests that measure the
#                       marginal CPU per request and the growth of memory
#   --no-clock          leaves out the comparison of our clock with the node's and the floor's
#   --no-syscalls       leaves out the count of system calls per request (strace -c) of ours
#                       and of the floor that looks before reuse
#   --no-nginx          runs the marginal bursts against the stand-in alone
# Needs the bench group of scripts/install-deps.sh for the peers and gnuplot; a peer that is
# not installed is left out, and without gnuplot no pictures are drawn.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repetitions=5
requests=500
concurrency=200
server_threads=1
build_dir=$root/build/bench
build=1
keep=""
baseline=""
pictures=""
marginal=1
clock=1
syscalls=1
nginx_pass=1
run_timeout=60  # seconds for any one client run

usage() {
  sed -n '/^# Usage:/,/^set /p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
}
# bad_usage MESSAGE: what is wrong, then the usage, on standard error.
bad_usage() {
  echo "compare.sh: $1" >&2
  usage >&2
  exit 2
}
# needs_value OPTION COUNT: an option that takes a value must have one.
needs_value() {
  [ "$2" -ge 2 ] || bad_usage "$1 needs a value"
}

positive() {
  [[ $2 =~ ^[1-9][0-9]*$ ]] || { echo "compare.sh: $1 needs a positive number, not '$2'" >&2; exit 2; }
}

while [ $# -gt 0 ]; do
  case $1 in
    --repetitions) positive "$1" "${2-}"; repetitions=$2; shift 2 ;;
    --requests) positive "$1" "${2-}"; requests=$2; shift 2 ;;
    --concurrency) positive "$1" "${2-}"; concurrency=$2; shift 2 ;;
    --server-threads) positive "$1" "${2-}"; server_threads=$2; shift 2 ;;
    --build-dir) needs_value "$1" $#; build_dir=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --keep) needs_value "$1" $#; keep=$2; shift 2 ;;
    --pictures) needs_value "$1" $#; pictures=$2; shift 2 ;;
    --baseline)
      needs_value "$1" $#
      [ -f "$2" ] && [ -x "$2" ] || bad_usage "--baseline needs an executable file, not '$2'"
      baseline=$2
      shift 2
      ;;
    --no-marginal) marginal=0; shift ;;
    --no-clock) clock=0; shift ;;
    --no-syscalls) syscalls=0; shift ;;
    --no-nginx) nginx_pass=0; shift ;;
    -h | --help) usage; exit 0 ;;
    *) bad_usage "unknown option '$1'" ;;
  esac
done
[ "$requests" -ge "$concurrency" ] || { echo "compare.sh: --requests must be at least --concurrency" >&2; exit 2; }

if [ "$build" -eq 1 ]; then
  echo "== building ($build_dir)"
  # The bench preset is the release build without the tests, so the bench group of
  # install-deps.sh is all it needs; another --build-dir must be configured already.
  if [ "$build_dir" = "$root/build/bench" ]; then
    (cd "$root" && cmake --preset bench >/dev/null)
  fi
  cmake --build "$build_dir" --parallel "$(nproc)" \
    --target tps_burst tps_floor tps_rusage stand_in_node >/dev/null
  # A target only where liburing was installed when the build was configured.
  if cmake --build "$build_dir" --target help | grep -q '^tps_floor_uring:'; then
    cmake --build "$build_dir" --target tps_floor_uring >/dev/null
  fi
fi
pictures=${pictures:-$build_dir/bench}
burst=$build_dir/bench/tps_burst
rusage=$build_dir/bench/tps_rusage
floor=$build_dir/bench/tps_floor
floor_uring=$build_dir/bench/tps_floor_uring
stand_in=$build_dir/tools/stand_in_node/tps_stand_in_node
for binary in "$burst" "$rusage" "$stand_in" $([ "$clock" -eq 1 ] || [ "$marginal" -eq 1 ] && echo "$floor"); do
  [ -x "$binary" ] || { echo "compare.sh: $binary is missing; build it first" >&2; exit 1; }
done

# The peers; a tool that is not installed is left out with a note.
clients=(ours)
[ -n "$baseline" ] && clients+=(before)
baseline_warms=0
if [ -n "$baseline" ]; then
  baseline_usage=$("$baseline" --help 2>&1 || true)
  [[ $baseline_usage == *--warm* ]] && baseline_warms=1
fi
for tool in h2load hey ab; do
  if command -v "$tool" >/dev/null; then
    clients+=("$tool")
  else
    echo "compare.sh: $tool is not installed; left out (scripts/install-deps.sh bench installs it)" >&2
  fi
done

marginal_clients=()  # the clients of the marginal bursts, chosen below

work=$(mktemp -d "${TMPDIR:-/tmp}/tps-bench.XXXXXX")
results=$work/results.tsv  # where run_client appends its rows
server_pid=""
runs_per_client=1  # measured runs of each client per repetition in one stand-in's life
# The stand-in stops gracefully on a first SIGTERM and at once on a second; the timeout that
# runs it forwards both, and kills it 5 s after the first if it still runs.
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill -TERM "$server_pid" 2>/dev/null || true
  for _ in $(seq 20); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
nginx_pid=""
stop_nginx() {
  [ -n "$nginx_pid" ] || return 0
  kill -TERM "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}
cleanup() {
  stop_nginx
  stop_server
  if [ -n "$keep" ]; then
    mkdir -p "$keep" && cp -r "$work"/. "$keep"/
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A valid transaction body: two wallet addresses as the benchmark derives them (the first 40
# hex digits of SHA-256 of the wallet's name) and a current timestamp.
address_of() { printf '%s' "$1" | sha256sum | cut -c1-40; }
body=$work/body.json
printf '{"from":"%s","to":"%s","amount":0.001,"timestamp":"%s"}' \
  "$(address_of benchmark_wallet_0)" "$(address_of benchmark_wallet_1)" \
  "$(date -u +%Y-%m-%dT%H:%M:%S+00:00)" >"$body"

# start_server SCENARIO_ARGS...: starts the stand-in on a free loopback port, sets $port.
start_server() {
  local ready=$work/port
  rm -f "$ready"
  # It stops by itself even if this script is killed without running its trap.
  local count=${#clients[@]}
  [ ${#marginal_clients[@]} -gt "$count" ] && count=${#marginal_clients[@]}
  local lifetime=$((repetitions * count * runs_per_client * (run_timeout + 5) + 120))
  timeout -k 5 "$lifetime" "$stand_in" --bind 127.0.0.1 --port 0 --ready-file "$ready" \
    --threads "$server_threads" "$@" >"$work/stand_in.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$ready" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$ready" ]; then
    echo "compare.sh: the stand-in node did not start:" >&2
    cat "$work/stand_in.out" >&2
    exit 1
  fi
  port=$(cat "$ready")
}

# json_number FILE KEY: the value of a flat JSON line's numeric field ("NA" when absent or
# null); the last line wins.
json_number() {
  awk -v key="$2" '
    match($0, "\"" key "\":[^,}]*") { value = substr($0, RSTART + length(key) + 3, RLENGTH - length(key) - 3) }
    END { print (value == "" || value == "null") ? "NA" : value }' "$1"
}

# millis MICROSECONDS: milliseconds with three decimals, NA stays NA.
millis() {
  awk -v us="$1" 'BEGIN { if (us == "NA") print "NA"; else printf "%.3f\n", us / 1000 }'
}

# percentiles: reads latencies in ms, one a line; prints "P50 P99" with the reports' index
# rule (sorted, index n / 2 and floor(n x 0.99)).
percentiles() {
  sort -g | awk '{ v[NR - 1] = $1 } END {
      if (NR == 0) { print "NA NA"; exit }
      i = int(NR * 0.99); if (i > NR - 1) i = NR - 1
      printf "%.3f %.3f\n", v[int(NR / 2)], v[i] }'
}

# run_client CLIENT SCENARIO REPETITION: one measured run of $requests requests; appends a
# row to $results: scenario client repetition successful failed req_per_s p50_ms p99_ms cpu_s
# max_rss_kib connections rss_anon_kib. Figures a client could not give are NA.
run_client() {
  local client=$1 scenario=$2 repetition=$3
  local base=http://127.0.0.1:$port url=http://127.0.0.1:$port/api/v1/transactions/send
  local prefix=$work/$scenario.$client.$repetition
  local out=$prefix.out usage=$prefix.usage status=0
  local ok=NA failed=NA rate=NA p50=NA p99=NA connections=NA anon=NA
  local measured=("$rusage" --output "$usage" --timeout "$run_timeout" --)
  : >"$prefix.log"  # the per-request files, empty if a tool never writes them
  : >"$prefix.csv"
  : >"$prefix.latencies"  # milliseconds of each successful request, one a line
  case $client in
    ours | before)
      # An older build may not know --latencies; its distribution is then left out.
      local binary=$burst latencies=(--latencies "$prefix.latencies") warming=()
      [ "$client" = before ] && binary=$baseline && latencies=()
      # Only where asked (the marginal bursts), and for an older build only if it knows the
      # option: without the warm-up its smaller burst opens fewer connections, and its
      # marginal figure counts the connecting of the larger one.
      [ -n "${warm:-}" ] && { [ "$client" = ours ] || [ "$baseline_warms" -eq 1 ]; } &&
        warming=(--warm "$warm")
      "${measured[@]}" "$binary" --url "$base" --requests "$requests" \
        --concurrency "$concurrency" "${warming[@]}" "${latencies[@]}" >"$out" 2>&1 || status=$?
      ok=$(json_number "$out" successful)
      failed=$(json_number "$out" failed)
      rate=$(json_number "$out" tps)
      p50=$(millis "$(json_number "$out" p50_us)")
      p99=$(millis "$(json_number "$out" p99_us)")
      connections=$(json_number "$out" connections_opened)
      anon=$(json_number "$out" rss_anon_kib)
      ;;
    h2load)
      # --log-file: start (µs since the epoch), status, microseconds to the answer's end.
      "${measured[@]}" h2load --h1 -n "$requests" -c "$concurrency" -m 1 -d "$body" \
        -H 'Content-Type: application/json' --log-file "$prefix.log" "$url" >"$out" 2>&1 ||
        status=$?
      ok=$(awk '$2 >= 200 && $2 < 300' "$prefix.log" | wc -l)
      failed=$((requests - ok))
      rate=$(awk '/^finished in/ { print $4 }' "$out")
      awk '$2 >= 200 && $2 < 300 { print $3 / 1000 }' "$prefix.log" >"$prefix.latencies"
      read -r p50 p99 < <(percentiles <"$prefix.latencies")
      ;;
    floor | floor+look | floor+watch | floor+try | floor+nested | floor+work | floor+nested+work | floor-uring)
      local program
      case $client in
        floor) program=("$floor" --look no) ;;
        floor+look) program=("$floor" --look yes) ;;
        floor+watch) program=("$floor" --look watched) ;;
        floor+try) program=("$floor" --look tried) ;;
        floor+nested) program=("$floor" --look nested) ;;
        floor+work) program=("$floor" --look yes --work yes) ;;
        floor+nested+work) program=("$floor" --look nested --work yes) ;;
        floor-uring) program=("$floor_uring") ;;
      esac
      "${measured[@]}" "${program[@]}" --port "$port" --path /api/v1/transactions/send \
        --body "$body" --requests "$requests" --concurrency "$concurrency" \
        --latencies "$prefix.latencies" >"$out" 2>&1 || status=$?
      ok=$(json_number "$out" successful)
      failed=$(json_number "$out" failed)
      p50=$(millis "$(json_number "$out" p50_us)")
      p99=$(millis "$(json_number "$out" p99_us)")
      ;;
    hey)
      # One CSV row a request: response-time (s), ..., status-code, offset (s since start).
      # hey gives every worker requests / concurrency requests: the remainder is not sent.
      "${measured[@]}" hey -n "$requests" -c "$concurrency" -m POST -T application/json \
        -D "$body" -o csv "$url" >"$out" 2>&1 || status=$?
      ok=$(awk -F, 'NR > 1 && $7 >= 200 && $7 < 300' "$out" | wc -l)
      failed=$(awk -F, 'NR > 1 && !($7 >= 200 && $7 < 300)' "$out" | wc -l)
      rate=$(awk -F, 'NR > 1 { end = $8 + $1; if (end > last) last = end; if ($7 >= 200 && $7 < 300) n++ }
                      END { if (last > 0) printf "%.2f", n / last; else print "NA" }' "$out")
      awk -F, 'NR > 1 && $7 >= 200 && $7 < 300 { print $1 * 1000 }' "$out" >"$prefix.latencies"
      read -r p50 p99 < <(percentiles <"$prefix.latencies")
      ;;
    ab)
      # -e: the percentage table with microsecond precision (same index rule for 50 and 99).
      "${measured[@]}" ab -k -n "$requests" -c "$concurrency" -p "$body" -T application/json \
        -e "$prefix.csv" "$url" >"$out" 2>&1 || status=$?
      # ab counts an answer whose body length differs from the first one's as failed
      # ("Length"); the node's answers differ in length, so only the other kinds count here.
      local complete broken non_2xx
      complete=$(awk '/^Complete requests:/ { print $3 }' "$out")
      broken=$(awk -F'[:,)]' '/^ *\(Connect:/ { print $2 + $4 + $8 }' "$out")
      non_2xx=$(awk '/^Non-2xx responses:/ { print $3 }' "$out")
      if [ -n "$complete" ]; then
        ok=$((complete - ${broken:-0} - ${non_2xx:-0}))
        failed=$((requests - ok))
      fi
      rate=$(awk '/^Requests per second:/ { print $4 }' "$out")
      # ab reads past its last request for P99 when requests x 0.99 rounds up to the count;
      # the 100 % row (the longest request) bounds both.
      p50=$(awk -F, '$1 == 50 { p = $2 } $1 == 100 { m = $2 } END { if (p != "") print (p > m ? m : p) }' "$prefix.csv")
      p99=$(awk -F, '$1 == 99 { p = $2 } $1 == 100 { m = $2 } END { if (p != "") print (p > m ? m : p) }' "$prefix.csv")
      ;;
  esac
  local cpu=NA rss=NA
  if [ -s "$usage" ]; then
    cpu=$(awk -v u="$(json_number "$usage" user_s)" -v s="$(json_number "$usage" sys_s)" \
      'BEGIN { printf "%.6f", u + s }')
    rss=$(json_number "$usage" max_rss_kib)
  fi
  # A run that timed out counts for nothing; any other failing exit is reported, and the
  # figures it printed before it ended are kept (a crash at exit does not undo a burst).
  if [ "$status" -eq 124 ]; then
    echo "   $scenario $client run $repetition: timed out after ${run_timeout} s" >&2
    rate=NA p50=NA p99=NA
  elif [ "$status" -ne 0 ]; then
    echo "   $scenario $client run $repetition: exit status $status" \
      "($(tail -n 1 "$out" | cut -c1-120))" >&2
    echo "$scenario $client $repetition $status" >>"$work/failed_exits"
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$scenario" "$client" \
    "$repetition" "${ok:-NA}" "${failed:-NA}" "${rate:-NA}" "${p50:-NA}" "${p99:-NA}" "$cpu" \
    "${rss:-NA}" "$connections" "${anon:-NA}" >>"$results"
}

echo "== load before: $(uptime)"
echo "== $requests POSTs at concurrency $concurrency, $repetitions repetitions," \
  "clients: ${clients[*]}, stand-in threads: $server_threads"
: >"$work/results.tsv"
for scenario in instant delayed; do
  scenario_args=()
  [ "$scenario" = delayed ] && scenario_args=(--on all=delay:20)
  start_server "${scenario_args[@]}"
  echo "== $scenario: stand-in on 127.0.0.1:$port ${scenario_args[*]}"
  # One unmeasured burst so that every measured run meets a warmed-up server.
  "$rusage" --output "$work/warm-up.usage" --timeout "$run_timeout" -- "$burst" \
    --url "http://127.0.0.1:$port" --requests "$requests" --concurrency "$concurrency" \
    >/dev/null 2>&1 || true
  for repetition in $(seq "$repetitions"); do
    count=${#clients[@]}
    for offset in $(seq 0 $((count - 1))); do
      run_client "${clients[$(((repetition - 1 + offset) % count))]}" "$scenario" "$repetition"
    done
    echo "   repetition $repetition done"
  done
  stop_server
done

# The marginal CPU of one more request: bursts of 500 and of 5,000 requests of every client
# that takes part (ours, the baseline, ab -k, h2load) and of the floors (epoll alone, epoll
# with the look, io_uring where it was built), against an instant stand-in, at the same
# concurrency. Within a repetition the two sizes follow each other, the smaller first in odd
# repetitions and the larger first in even ones, so that drift of the machine cancels out.
# Both sizes must open the same connections, or the difference counts the connecting of a
# larger burst: the peers and the floors open all theirs before the burst, and ours first runs
# a warm-up burst of as many mixing requests as the concurrency in both (--warm), which this
# stand-in answers 100 ms late, so that all are in flight at once and each opens a connection;
# both bursts then run on those. The warm-up's own CPU is the same in both and cancels out.
# (The transactions the bursts send are answered at once.)
warm_requests=$concurrency
if [ "$marginal" -eq 1 ] && [ "$concurrency" -le 500 ]; then
  for client in "${clients[@]}"; do
    case $client in ours | before | ab | h2load) marginal_clients+=("$client") ;; esac
  done
  marginal_clients+=(floor floor+look floor+watch floor+try floor+nested floor+work floor+nested+work)
  [ -x "$floor_uring" ] && marginal_clients+=(floor-uring)
fi
# marginal_bursts NODE FILE: every repetition of the marginal bursts against the node on
# $port, rows appended to FILE.
marginal_bursts() {
  local node=$1 file=$2
  echo "== marginal: 500 and 5000 POSTs at concurrency $concurrency, clients:" \
    "${marginal_clients[*]}, $node on 127.0.0.1:$port"
  "$rusage" --output "$work/warm-up.usage" --timeout "$run_timeout" -- "$burst" \
    --url "http://127.0.0.1:$port" --requests 500 --concurrency "$concurrency" \
    >/dev/null 2>&1 || true
  for repetition in $(seq "$repetitions"); do
    count=${#marginal_clients[@]}
    sizes=(500 5000)
    [ $((repetition % 2)) -eq 0 ] && sizes=(5000 500)
    for offset in $(seq 0 $((count - 1))); do
      for size in "${sizes[@]}"; do
        warm=$warm_requests requests=$size results=$file run_client \
          "${marginal_clients[$(((repetition - 1 + offset) % count))]}" "n$size" "$repetition"
      done
    done
    echo "   repetition $repetition done"
  done
}

# start_nginx UPSTREAM_PORT: nginx on a free loopback port (sets $port and $nginx_pid), one
# worker, answering the transactions at once with a small JSON body of its own and passing
# everything else to the stand-in on UPSTREAM_PORT over kept connections. Its files stay in
# $work/nginx; it stops with the script (and by itself, like the stand-in).
start_nginx() {
  local upstream=$1 dir=$work/nginx
  mkdir -p "$dir/temp"
  for _ in 1 2 3 4 5; do  # a few ports, in case one is taken
    port=$((20000 + RANDOM % 40000))
    cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  upstream stand_in { server 127.0.0.1:$upstream; keepalive 512; }
  server {
    listen 127.0.0.1:$port;
    location = /api/v1/transactions/send {
      default_type application/json;
      return 200 '{"status":"success"}';
    }
    location / {
      proxy_pass http://stand_in;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
}
CONF
    : >"$dir/error.log"
    timeout -k 5 "$((repetitions * ${#marginal_clients[@]} * 2 * (run_timeout + 5) + 120))" \
      "$nginx" -p "$dir" -c "$dir/nginx.conf" >"$dir/out" 2>&1 &
    nginx_pid=$!
    for _ in $(seq 50); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    stop_nginx
  done
  echo "compare.sh: nginx did not start:" >&2
  cat "$dir/error.log" "$dir/out" >&2
  return 1
}

nginx=$(command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true)
: >"$work/marginal.tsv"
: >"$work/marginal-nginx.tsv"
if [ ${#marginal_clients[@]} -gt 0 ]; then
  runs_per_client=2
  start_server --on mixer=delay:100
  marginal_bursts stand-in "$work/marginal.tsv"
  if [ "$nginx_pass" -eq 1 ] && [ -n "$nginx" ]; then
    stand_in_port=$port
    start_nginx "$stand_in_port" && marginal_bursts nginx "$work/marginal-nginx.tsv"
    stop_nginx
  elif [ "$nginx_pass" -eq 1 ]; then
    echo "compare.sh: nginx is not installed; the marginal bursts ran against the stand-in alone" >&2
  fi
  stop_server
fi

# The clock: ours and the floor in turn, each against a fresh 20 ms stand-in that logs every
# request, every connection opened before the measured burst. Appends to clock.tsv: client,
# repetition, reported P99, the node's P99 (answer_ns - arrival_ns of the measured requests).
: >"$work/clock.tsv"
if [ "$clock" -eq 1 ]; then
  runs_per_client=1
  echo "== clock: $requests POSTs at concurrency $concurrency on a 20 ms stand-in that logs," \
    "ours beside the floor"
  for repetition in $(seq "$repetitions"); do
    pair=(ours floor)
    [ $((repetition % 2)) -eq 0 ] && pair=(floor ours)
    for client in "${pair[@]}"; do
      prefix=$work/clock.$client.$repetition
      start_server --on all=delay:20 --log "$prefix.node.log"
      status=0
      if [ "$client" = ours ]; then
        # Two bursts in one process: the second finds every connection open, as the floor does.
        "$rusage" --output "$prefix.usage" --timeout "$run_timeout" -- "$burst" \
          --url "http://127.0.0.1:$port" --requests "$requests" --concurrency "$concurrency" \
          --repeat 2 --latencies "$prefix.both" >"$prefix.out" 2>&1 || status=$?
        tail -n "$requests" "$prefix.both" >"$prefix.latencies" 2>/dev/null || true
      else
        "$rusage" --output "$prefix.usage" --timeout "$run_timeout" -- "$floor" \
          --port "$port" --path /api/v1/transactions/send --body "$body" \
          --requests "$requests" --concurrency "$concurrency" --latencies "$prefix.latencies" \
          >"$prefix.out" 2>&1 || status=$?
      fi
      stop_server
      if [ "$status" -ne 0 ]; then
        echo "   clock $client run $repetition: exit status $status" >&2
        continue
      fi
      read -r _ reported < <(percentiles <"$prefix.latencies")
      read -r _ node < <(tail -n "$requests" "$prefix.node.log" |
        sed -n 's/.*"arrival_ns":\([0-9]*\),"answer_ns":\([0-9]*\).*/\1 \2/p' |
        awk '{ print ($2 - $1) / 1e6 }' | percentiles)
      printf '%s\t%s\t%s\t%s\n' "$client" "$repetition" "$reported" "$node" >>"$work/clock.tsv"
    done
    echo "   repetition $repetition done"
  done
fi
echo "== load after: $(uptime)"

# median(LIST, COUNT): the median of LIST[1..COUNT] (sorted in place), NA when it is empty; the
# summaries below all take their medians with it.
median_awk='
  function median(list, count,    i, j, t) {
    if (count == 0) return "NA"
    for (i = 2; i <= count; i++) { t = list[i]; for (j = i - 1; j >= 1 && list[j] > t; j--) list[j + 1] = list[j]; list[j + 1] = t }
    return count % 2 ? list[(count + 1) / 2] : (list[count / 2] + list[count / 2 + 1]) / 2
  }
'

# Medians per scenario and client, our figures against the best peer's, and the targets.
awk -F'\t' -v requests="$requests" -v concurrency="$concurrency" "$median_awk"'
  function median_of(key, field,    n, i, t, v) {
    n = 0
    for (i = 1; i <= runs[key]; i++) {
      t = value[key, i, field]
      if (t != "NA" && t != "") v[++n] = t + 0
    }
    return median(v, n)
  }
  function show(x, format) { return x == "NA" ? "NA" : sprintf(format, x) }
  function ratio(a, b) { return (a == "NA" || b == "NA" || b == 0) ? "NA" : sprintf("%.2f", a / b) }
  function verdict(ok) { return ok ? "met" : "MISSED" }
  {
    key = $1 SUBSEP $2
    if (!(key in runs)) { order[++keys] = key; runs[key] = 0 }
    r = ++runs[key]
    for (f = 4; f <= 11; f++) value[key, r, f] = $f
  }
  END {
    printf "\n%-8s %-7s %4s %9s %7s %10s %9s %9s %12s %10s %6s\n", "scenario", "client", "runs",
      "ok", "failed", "req/s", "P50 ms", "P99 ms", "CPU us/req", "peak MiB", "conns"
    for (k = 1; k <= keys; k++) {
      key = order[k]; split(key, part, SUBSEP)
      ok = median_of(key, 4); cpu = median_of(key, 9)
      m_rate[key] = median_of(key, 6); m_p50[key] = median_of(key, 7); m_p99[key] = median_of(key, 8)
      m_cpu[key] = (cpu == "NA" || ok == "NA" || ok == 0) ? "NA" : cpu * 1e6 / ok
      m_rss[key] = median_of(key, 10); m_rss[key] = m_rss[key] == "NA" ? "NA" : m_rss[key] / 1024
      m_conns[key] = median_of(key, 11)
      printf "%-8s %-7s %4d %9s %7s %10s %9s %9s %12s %10s %6s\n", part[1], part[2], runs[key],
        show(ok, "%d"), show(median_of(key, 5), "%d"), show(m_rate[key], "%.0f"),
        show(m_p50[key], "%.2f"), show(m_p99[key], "%.2f"), show(m_cpu[key], "%.1f"),
        show(m_rss[key], "%.1f"), show(m_conns[key], "%d")
    }
    printf "\nours / best peer (throughput: higher is better; the rest: lower is better)\n"
    for (s = 1; s <= 2; s++) {
      scenario = s == 1 ? "instant" : "delayed"
      ours = scenario SUBSEP "ours"
      if (!(ours in runs)) continue
      best_rate = best_p50 = best_p99 = best_cpu = best_rss = "NA"
      for (k = 1; k <= keys; k++) {
        key = order[k]; split(key, part, SUBSEP)
        if (part[1] != scenario || part[2] == "ours" || part[2] == "before") continue
        if (m_rate[key] != "NA" && (best_rate == "NA" || m_rate[key] > best_rate)) best_rate = m_rate[key]
        if (m_p50[key] != "NA" && (best_p50 == "NA" || m_p50[key] < best_p50)) best_p50 = m_p50[key]
        if (m_p99[key] != "NA" && (best_p99 == "NA" || m_p99[key] < best_p99)) best_p99 = m_p99[key]
        if (m_cpu[key] != "NA" && (best_cpu == "NA" || m_cpu[key] < best_cpu)) best_cpu = m_cpu[key]
        if (m_rss[key] != "NA" && (best_rss == "NA" || m_rss[key] < best_rss)) best_rss = m_rss[key]
      }
      printf "%-8s throughput %s  P50 %s  P99 %s  CPU/request %s  peak memory %s  connections opened %s\n",
        scenario, ratio(m_rate[ours], best_rate), ratio(m_p50[ours], best_p50),
        ratio(m_p99[ours], best_p99), ratio(m_cpu[ours], best_cpu), ratio(m_rss[ours], best_rss),
        show(m_conns[ours], "%d")
    }
    if (requests != 500 || concurrency != 200) {
      print "\n(targets are set for 500 requests at concurrency 200; not checked)"
      exit
    }
    # Each limit is a performance target of the project for its load path; the note under
    # it says what the figure is and how its limit is reached.
    printf "\ntargets (medians of ours; each with what it is and where its limit comes from)\n"
    d = "delayed" SUBSEP "ours"; i = "instant" SUBSEP "ours"
    limit = 0.90 * 500 / 0.060
    if (m_rate[d] != "NA") {
      printf "  delayed: throughput %.0f >= %.0f: %s\n", m_rate[d], limit, verdict(m_rate[d] >= limit)
      print "    successful requests per second of a burst whose every answer is 20 ms late. 500"
      print "    requests at 200 in flight are three waves of 20 ms: no client can do better than"
      print "    500 / 60 ms = 8333/s; the limit is 90% of that, 10% for our own work"
    }
    if (m_p50[d] != "NA") {
      printf "  delayed: P50 %.2f ms <= 21.5 ms: %s\n", m_p50[d], verdict(m_p50[d] <= 21.5)
      print "    median latency, from the start of the operation to the head of the answer: the"
      print "    20 ms of the node plus at most 1.5 ms of ours (building the request, the exchange)"
    }
    if (m_p99[d] != "NA") {
      printf "  delayed: P99 %.2f ms <= 26 ms: %s\n", m_p99[d], verdict(m_p99[d] <= 26)
      print "    the slowest 1%: 20 ms of the node plus at most 6 ms, so that no request waits long"
      print "    behind the others of its wave (connecting included)"
    }
    best = "NA"
    for (p = 1; p <= 2; p++) {
      key = "instant" SUBSEP (p == 1 ? "ab" : "h2load")
      if ((key in m_rate) && m_rate[key] != "NA" && (best == "NA" || m_rate[key] > best)) best = m_rate[key]
    }
    if (m_rate[i] != "NA" && best != "NA") {
      printf "  instant: throughput %.0f >= 1.3 x %.0f = %.0f: %s\n", m_rate[i], best, 1.3 * best, verdict(m_rate[i] >= 1.3 * best)
      print "    with answers at once the client is the bottleneck: ours, built for this one job,"
      print "    must be 30% faster than the faster of the general tools ab -k and h2load"
    }
    noted_cpu = noted_rss = noted_conns = 0
    for (s = 1; s <= 2; s++) {
      scenario = s == 1 ? "instant" : "delayed"
      ours = scenario SUBSEP "ours"; ab = scenario SUBSEP "ab"
      if ((ab in m_cpu) && m_cpu[ours] != "NA" && m_cpu[ab] != "NA") {
        printf "  %s: CPU %.1f us/request <= 0.6 x ab -k %.1f = %.1f: %s\n", scenario, m_cpu[ours], m_cpu[ab], 0.6 * m_cpu[ab], verdict(m_cpu[ours] <= 0.6 * m_cpu[ab])
        if (!noted_cpu++) {
          print "    user + system CPU time of the whole process (tps_rusage) per successful request:"
          print "    at most 0.6 of what ab -k spends, the leanest peer (one thread, keep-alive)"
        }
      }
      if (m_rss[ours] != "NA") {
        printf "  %s: peak memory %.1f MiB <= 8 MiB: %s\n", scenario, m_rss[ours], verdict(m_rss[ours] <= 8)
        if (!noted_rss++) {
          print "    peak resident memory of the process (tps_rusage): a burst of 500 small requests"
          print "    fits in 8 MiB, libraries and threads included, so the client does not"
          print "    crowd the node it runs beside"
        }
      }
      if (m_conns[ours] != "NA") {
        printf "  %s: connections opened by one burst %d <= %d: %s\n", scenario, m_conns[ours], concurrency, verdict(m_conns[ours] <= concurrency)
        if (!noted_conns++) {
          print "    connections the client opened (its own count): at most one per request in"
          print "    flight, so every later request of a burst reuses one"
        }
      }
    }
  }' "$work/results.tsv"
# Marginal CPU per request (medians over the repetitions) and the growth of our memory.
# marginal_summary FILE NODE: the table and the targets of one node's marginal bursts.
marginal_summary() {
  awk -F'\t' -v node="$2" "$median_awk"'
    function show(x, format) { return x == "NA" ? "NA" : sprintf(format, x) }
    function verdict(ok) { return ok ? "met" : "MISSED" }
    # paired(A, B): "median (low to high, n)" of A / B within each repetition that has both,
    # where the two ran minutes apart at most: the drift of a shared machine between
    # repetitions, which moves every client together, cancels out.
    function paired(a, b,    r, n, ratio, low, high) {
      n = 0; delete ratio
      for (r = 1; r <= repetitions; r++)
        if (((a, r) in per_repetition) && ((b, r) in per_repetition) && per_repetition[b, r] > 0)
          ratio[++n] = per_repetition[a, r] / per_repetition[b, r]
      if (n == 0) return "NA"
      low = high = ratio[1]
      for (r = 2; r <= n; r++) { if (ratio[r] < low) low = ratio[r]; if (ratio[r] > high) high = ratio[r] }
      return sprintf("%.2f (%.2f to %.2f, %d repetitions)", median(ratio, n), low, high, n)
    }
    # field 9: CPU s, 10: peak KiB, 12: RssAnon KiB (ours only); scenario n500 or n5000.
    {
      if (!($2 in seen)) { seen[$2] = 1; order[++clients] = $2 }
      size = substr($1, 2)
      if ($9 != "NA") cpu[$2, size, $3] = $9
      if ($10 != "NA") { n = ++rss_n[$2, size]; rss[$2, size, n] = $10 }
      if ($12 != "NA") { n = ++anon_n[$2, size]; anon[$2, size, n] = $12 }
      if ($11 != "NA") { n = ++conn_n[$2, size]; conn[$2, size, n] = $11 }
      if ($3 > repetitions) repetitions = $3
    }
    END {
      printf "\nmarginal CPU per request against %s: (CPU of a 5000-request burst - CPU of a 500-request one) / 4500\n", node
      printf "%-17s %12s %12s %16s %13s %13s %13s %13s\n", "client", "CPU 500 ms", "CPU 5000 ms",
        "marginal us/req", "peak 500 MiB", "peak 5000 MiB", "anon 500 MiB", "anon 5000 MiB"
      for (c = 1; c <= clients; c++) {
        client = order[c]
        n_small = n_large = n_diff = 0
        delete small; delete large; delete diff
        for (r = 1; r <= repetitions; r++) {
          has_small = ((client, 500, r) in cpu); has_large = ((client, 5000, r) in cpu)
          if (has_small) small[++n_small] = cpu[client, 500, r]
          if (has_large) large[++n_large] = cpu[client, 5000, r]
          if (has_small && has_large) {
            diff[++n_diff] = (cpu[client, 5000, r] - cpu[client, 500, r]) / 4500
            per_repetition[client, r] = diff[n_diff]
          }
        }
        m_small = median(small, n_small); m_large = median(large, n_large)
        marginal[client] = median(diff, n_diff)
        for (k = 1; k <= 2; k++) {
          size = k == 1 ? 500 : 5000
          delete v; for (i = 1; i <= rss_n[client, size]; i++) v[i] = rss[client, size, i]
          peak[client, size] = median(v, rss_n[client, size] + 0)
          delete v; for (i = 1; i <= anon_n[client, size]; i++) v[i] = anon[client, size, i]
          anon_m[client, size] = median(v, anon_n[client, size] + 0)
        }
        printf "%-17s %12s %12s %16s %13s %13s %13s %13s\n", client,
          show(m_small == "NA" ? "NA" : m_small * 1e3, "%.1f"),
          show(m_large == "NA" ? "NA" : m_large * 1e3, "%.1f"),
          show(marginal[client] == "NA" ? "NA" : marginal[client] * 1e6, "%.2f"),
          show(peak[client, 500] == "NA" ? "NA" : peak[client, 500] / 1024, "%.2f"),
          show(peak[client, 5000] == "NA" ? "NA" : peak[client, 5000] / 1024, "%.2f"),
          show(anon_m[client, 500] == "NA" ? "NA" : anon_m[client, 500] / 1024, "%.2f"),
          show(anon_m[client, 5000] == "NA" ? "NA" : anon_m[client, 5000] / 1024, "%.2f")
      }
      printf "  (the marginal figure is the median over the repetitions of each one'"'"'s difference)\n"
      if (conn_n["ours", 500] > 0 && conn_n["ours", 5000] > 0) {
        delete v; for (i = 1; i <= conn_n["ours", 500]; i++) v[i] = conn["ours", 500, i]
        c_small = median(v, conn_n["ours", 500])
        delete v; for (i = 1; i <= conn_n["ours", 5000]; i++) v[i] = conn["ours", 5000, i]
        c_large = median(v, conn_n["ours", 5000])
        printf "  connections ours opened (medians, its warm-up burst included): %d with 500, %d with 5000\n",
          c_small, c_large
      }
      if (("ours" in marginal) && ("ab" in marginal) && marginal["ours"] != "NA" && marginal["ab"] != "NA") {
        printf "  marginal CPU per request %.2f us <= 0.8 x ab -k %.2f = %.2f us: %s\n",
          marginal["ours"] * 1e6, marginal["ab"] * 1e6, 0.8 * marginal["ab"] * 1e6,
          verdict(marginal["ours"] <= 0.8 * marginal["ab"])
        print "    what one more request of a burst costs the client in CPU (user + system),"
        print "    start-up cancelled out: CPU the node does not get while a burst runs beside it;"
        print "    at most 0.8 of what ab -k, the leanest peer, spends. ab -k and the floors open"
        print "    all their connections before the burst; ours opens its own in a warm-up burst"
        print "    run before both sizes, so both count the same connections"
        floors = split("floor floor+look floor+watch floor-uring", against_ab, " ")
        for (f = 1; f <= floors; f++) {
          floor = against_ab[f]
          if ((floor in marginal) && marginal[floor] != "NA" && marginal["ab"] > 0)
            printf "    %-11s %.2f us = %.2f x ab -k; ours = %.2f x this floor\n", floor,
              marginal[floor] * 1e6, marginal[floor] / marginal["ab"], marginal["ours"] / marginal[floor]
        }
        print "    (a floor above 0.8 x ab -k means that no client doing what that floor does can"
        print "    meet the target on this machine: ours does all of floor+look and more)"
      }
      if (("ours" in marginal) && ("floor+look" in marginal) && marginal["ours"] != "NA" &&
          marginal["floor+look"] != "NA" && marginal["floor+look"] > 0) {
        printf "  marginal CPU per request %.2f us <= 1.10 x floor+look %.2f = %.2f us: %s\n",
          marginal["ours"] * 1e6, marginal["floor+look"] * 1e6, 1.1 * marginal["floor+look"] * 1e6,
          verdict(marginal["ours"] <= 1.1 * marginal["floor+look"])
        print "    what ours spends beyond the least any client that checks its connections can:"
        print "    its own user space, and per wake-up the readiness set'"'"'s epoll_wait and epoll_ctl"
        printf "    paired within each repetition, ours / floor+look: %s\n", paired("ours", "floor+look")
        floors = split("floor+watch floor+try floor+nested floor+work floor+nested+work", against_look, " ")
        for (f = 1; f <= floors; f++) {
          floor = against_look[f]
          if (!(floor in marginal) || marginal[floor] == "NA" || marginal[floor] <= 0) continue
          printf "    %-17s %.2f us = %.2f x floor+look; ours = %.2f x it, paired %s\n", floor,
            marginal[floor] * 1e6, marginal[floor] / marginal["floor+look"],
            marginal["ours"] / marginal[floor], paired("ours", floor)
        }
        print "    (floor+watch and floor+try: the two ways a client on the Asio reactor waits for an"
        print "    answer, the cheaper of them its floor; floor+nested: its connections in a set of"
        print "    their own, which that reactor watches and sets again once a wake-up; floor+work:"
        print "    each request'"'"'s body made anew, as the benchmark makes it; floor+nested+work: both,"
        print "    the least a client built as ours is can spend)"
      }
      if (peak["ours", 500] != "NA" && peak["ours", 5000] != "NA") {
        growth = (peak["ours", 5000] - peak["ours", 500]) / 1024
        printf "  peak memory of 5000 requests %.2f MiB within 0.5 MiB of 500 requests %.2f MiB (%+.2f): %s\n",
          peak["ours", 5000] / 1024, peak["ours", 500] / 1024, growth, verdict(growth <= 0.5 && growth >= -0.5)
        print "    memory flat in the number of requests: a burst keeps what its report needs,"
        print "    not every request it has sent"
      }
    }' "$1"
}
[ -s "$work/marginal.tsv" ] && marginal_summary "$work/marginal.tsv" "the stand-in"
[ -s "$work/marginal-nginx.tsv" ] && marginal_summary "$work/marginal-nginx.tsv" nginx

# System calls per request: one traced burst of each size per client (the counts hardly move
# from run to run); (calls at 2500 - calls at 500) / 2000 for every call made at least once
# in 20 requests.
syscall_counter=""
if [ "$syscalls" -eq 1 ]; then
  if command -v perf >/dev/null &&
    perf stat -x, -e 'syscalls:sys_enter_*' -o /dev/null true >/dev/null 2>&1; then
    syscall_counter=perf
  elif command -v strace >/dev/null; then
    syscall_counter=strace
  fi
fi
if [ -n "$syscall_counter" ]; then
  start_server
  : >"$work/syscalls.tsv"
  for client in ours floor+look; do
    for size in 500 2500; do
      trace=$work/strace.$client.$size
      if [ "$client" = ours ]; then
        program=("$burst" --url "http://127.0.0.1:$port" --requests "$size"
          --concurrency "$concurrency")
      else
        program=("$floor" --look yes --port "$port" --path /api/v1/transactions/send
          --body "$body" --requests "$size" --concurrency "$concurrency")
      fi
      if [ "$syscall_counter" = perf ]; then
        timeout "$run_timeout" perf stat -x, -e 'syscalls:sys_enter_*' -o "$trace" \
          "${program[@]}" >/dev/null 2>&1 || true
        # perf stat -x, rows: count,,syscalls:sys_enter_NAME,...; no count of failures.
        awk -F, -v client="$client" -v size="$size" '
          $1 ~ /^[0-9]+$/ && $3 ~ /^syscalls:sys_enter_/ && $1 > 0 {
            print client "\t" size "\t" substr($3, 20) "\t" $1 "\tNA"
          }' "$trace" >>"$work/syscalls.tsv"
      else
        timeout "$run_timeout" strace -f -c -o "$trace" "${program[@]}" >/dev/null 2>&1 || true
        # strace -c rows: % time, seconds, usecs/call, calls, [errors], syscall.
        awk -v client="$client" -v size="$size" '
          $NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" {
            errors = (NF == 6) ? $5 : 0
            print client "\t" size "\t" $NF "\t" $4 "\t" errors
          }' "$trace" >>"$work/syscalls.tsv"
      fi
    done
  done
  stop_server
  awk -F'\t' -v counter="$syscall_counter" '
    { calls[$1, $2, $3] = $4; errors[$1, $2, $3] = $5; names[$3] = 1 }
    END {
      printf "\nsystem calls per request, (calls in a 2500-request burst - in a 500-request one) / 2000, by %s\n", counter
      printf "  %-14s %10s %10s   %s\n", "call", "ours", "floor+look", "(ours: of which failed)"
      total["ours"] = 0; total["floor+look"] = 0
      for (name in names) {
        for (c = 1; c <= 2; ++c) {
          client = c == 1 ? "ours" : "floor+look"
          per[client] = (calls[client, 2500, name] - calls[client, 500, name]) / 2000
        }
        if (per["ours"] < 0.05 && per["floor+look"] < 0.05) continue
        total["ours"] += per["ours"]; total["floor+look"] += per["floor+look"]
        note = ""
        if (errors["ours", 2500, name] != "NA") {
          failed = (errors["ours", 2500, name] - errors["ours", 500, name]) / 2000
          if (failed >= 0.05) note = sprintf("%.2f EAGAIN or other errors", failed)
        }
        printf "  %-14s %10.2f %10.2f   %s\n", name, per["ours"], per["floor+look"], note
      }
      printf "  %-14s %10.2f %10.2f\n", "all", total["ours"], total["floor+look"]
      print "  ours, per reused connection: the look just before the write (recvfrom, MSG_PEEK),"
      print "  the price of never writing a request on a connection whose close, reset or stray"
      print "  byte had already arrived; and per wake-up, for all the answers it finds, the"
      print "  epoll_wait of Asio'"'"'s set and of its own readiness set, and the epoll_ctl that"
      print "  watches the readiness set again"
    }' "$work/syscalls.tsv"
fi

# How much later than the node each client stops its clock at the tail (medians over the
# repetitions of each run's reported P99 less the node's P99 of the same requests).
if [ -s "$work/clock.tsv" ]; then
  awk -F'\t' "$median_awk"'
    $3 != "NA" && $4 != "NA" {
      if (!($1 in n)) order[++clients] = $1
      k = ++n[$1]; reported[$1, k] = $3; node[$1, k] = $4; excess[$1, k] = $3 - $4
    }
    END {
      printf "\nclock on the 20 ms stand-in, every connection open beforehand (medians of %d runs)\n", n["ours"]
      printf "%-7s %16s %12s %14s\n", "client", "reported P99 ms", "node P99 ms", "excess P99 ms"
      for (c = 1; c <= clients; c++) {
        client = order[c]
        delete a; delete b; delete e
        for (k = 1; k <= n[client]; k++) { a[k] = reported[client, k]; b[k] = node[client, k]; e[k] = excess[client, k] }
        m_excess[client] = median(e, n[client])
        printf "%-7s %16.2f %12.2f %14.2f\n", client, median(a, n[client]), median(b, n[client]), m_excess[client]
      }
      if (("ours" in m_excess) && ("floor" in m_excess)) {
        printf "  our excess P99 %.2f ms <= the floor'"'"'s %.2f + 1 ms: %s\n", m_excess["ours"],
          m_excess["floor"], m_excess["ours"] <= m_excess["floor"] + 1 ? "met" : "MISSED"
        print "    what a client adds to the node'"'"'s own time at the tail: reading the answer and"
        print "    stopping the clock behind the other answers that arrived with it; the floor"
        print "    stamps every answer of a wake-up with the time epoll_wait returned"
      }
    }' "$work/clock.tsv"
fi

# draw SCENARIO FILE: one picture: the latency distribution of every client (all its runs'
# successful requests; ab gives only its percentile table, averaged over the runs) and the
# median throughput of each, side by side.
draw() {
  local scenario=$1 file=$2 client plots=() data
  for client in "${clients[@]}"; do
    data=$work/plot.$scenario.$client
    if [ "$client" = ab ]; then
      cat "$work/$scenario.ab."*.csv 2>/dev/null | awk -F, '$1 ~ /^[0-9]+$/ { sum[$1] += $2; n[$1]++ }
        END { for (p in sum) print sum[p] / n[p], p }' | sort -k2 -g >"$data"
    else
      cat "$work/$scenario.$client."*.latencies 2>/dev/null | sort -g >"$data.sorted"
      awk -v n="$(wc -l <"$data.sorted")" '{ printf "%s %.4f\n", $1, NR * 100 / n }' \
        "$data.sorted" >"$data"
    fi
    local title=$client
    [ "$client" = ab ] && title="ab -k (its percentile table)"
    [ -s "$data" ] && plots+=("'$data' using 1:2 with lines linewidth 2 title '$title'")
  done
  # Median throughput per client, in the order the clients are listed.
  local rates=$work/rates.$scenario
  : >"$rates"
  for client in "${clients[@]}"; do
    awk -F'\t' -v s="$scenario" -v c="$client" '$1 == s && $2 == c && $6 != "NA" { print $6 }' \
      "$work/results.tsv" | sort -g | awk -v c="$client" '{ v[NR] = $1 }
        END { if (NR) print c, (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }' >>"$rates"
  done
  [ ${#plots[@]} -gt 0 ] && [ -s "$rates" ] || return 1
  local joined
  joined=$(printf '%s, ' "${plots[@]}")
  gnuplot <<EOF
set terminal svg size 1200,520 dynamic noenhanced font "sans,12" background "white"
set output "$file"
set multiplot layout 1,2 title "$scenario: $requests POSTs at concurrency $concurrency, $repetitions repetition(s)"
set title "latency distribution (successful requests of all runs)"
set xlabel "latency (ms)"
set ylabel "requests at or below (%)"
set yrange [0:100]
set grid
set key bottom right
plot ${joined%, }
set title "throughput (median of the runs)"
set xlabel "client"
set ylabel "successful requests per second"
set yrange [0:*]
set style fill solid 0.6
set boxwidth 0.6
plot "$rates" using 0:2:xtic(1) with boxes notitle
unset multiplot
EOF
}

if command -v gnuplot >/dev/null; then
  mkdir -p "$pictures"
  drawn=()
  for scenario in instant delayed; do
    file=$pictures/compare-$scenario.svg
    if draw "$scenario" "$file" 2>"$work/gnuplot.err" && [ -s "$file" ]; then
      drawn+=("$file")
    else
      echo "compare.sh: no picture for $scenario: $(head -c 300 "$work/gnuplot.err")" >&2
    fi
  done
  [ ${#drawn[@]} -eq 0 ] || echo "pictures: ${drawn[*]}"
else
  echo "compare.sh: gnuplot is not installed; no pictures (scripts/install-deps.sh bench installs it)" >&2
fi

if [ -s "$work/failed_exits" ]; then
  echo "(runs that exited with a failure status: $(wc -l <"$work/failed_exits"); see above)"
fi
if [[ " ${clients[*]} " == *" hey "* ]]; then
  echo "(hey gives each worker requests / concurrency requests: $((requests / concurrency * concurrency)) of $requests sent)"
fi
