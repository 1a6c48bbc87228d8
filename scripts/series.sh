#!/usr/bin/env bash
# Runs tps_benchmark N times, a pause between runs, and keeps each run's standard output in
# DIR as run-001.txt, run-002.txt, ... beside the machine's facts at that run (run-001.facts:
# processors, their model, kernel, load average before and after, the program's version and
# checksum, and the names, never the values, of the proxy variables that are set). At the end
# it prints tps_compare's summary of the series. On a terminal, standard error shows which
# run is going; otherwise nothing is written there but errors.
#
# Usage: tps_series [--pause SECONDS] N [DIR]      (in the source tree: scripts/series.sh)
#   N               how many runs (1 or more)
#   DIR             where the runs go (default: tps-series-YYYYMMDD-HHMMSS here); made when
#                   missing, refused when it holds runs already (any run-* file), so that two
#                   series never mix
#   --pause S       seconds between the end of one run and the start of the next (default 5):
#                   time for the node to settle (connections closed, queues drained)
# tps_benchmark and tps_compare are taken from this program's own folder, else from PATH.
# Exit status: tps_compare's (0) when every run finished, 1 when a run failed (the series
# stops; its output is kept as run-NNN.txt.failed), 2 for a wrong command line or DIR, 130
# when interrupted (the run cut short is kept as run-NNN.txt.partial).
set -uo pipefail
# A shell script rather than a C++ program: all it does is run programs one after the other,
# read the machine's facts (nproc, /proc, uname) and sleep, which is what a shell is for; the
# figures themselves are read and judged by tps_compare.

me=${0##*/}
usage() {
  sed -n '2,/^set /p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
}
wrong() {
  echo "$me: $1" >&2
  echo "Try '$me --help'." >&2
  exit 2
}

pause=5
positional=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --version)
      # The version is the project's; every program of it prints the same one.
      version_of_compare=$("$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/tps_compare" --version 2>/dev/null ||
        tps_compare --version 2>/dev/null) || wrong "cannot find tps_compare to ask for the version"
      echo "tps_series ${version_of_compare##* }"
      exit 0
      ;;
    --pause) [ $# -ge 2 ] || wrong "--pause needs a value"; pause=$2; shift 2 ;;
    --pause=*) pause=${1#--pause=}; shift ;;
    --) shift; positional+=("$@"); break ;;
    -*) wrong "unknown option '$1'" ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -ge 1 ] || wrong "how many runs? (N)"
[ ${#positional[@]} -le 2 ] || wrong "too many arguments: N and DIR at most"
count=${positional[0]}
[[ $count =~ ^[1-9][0-9]{0,5}$ ]] || wrong "N must be a whole number of runs, 1 or more: '$count'"
[[ $pause =~ ^[0-9]+(\.[0-9]+)?$ ]] || wrong "--pause must be a number of seconds: '$pause'"
dir=${positional[1]-tps-series-$(date -u +%Y%m%d-%H%M%S)}

# A program of this project: beside this one (an install, or a build tree's copy), else PATH.
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
find_program() {
  if [ -x "$here/$1" ]; then
    echo "$here/$1"
  else
    command -v "$1"
  fi
}
benchmark=$(find_program tps_benchmark) || wrong "tps_benchmark is neither beside $me nor in PATH"
compare=$(find_program tps_compare) || wrong "tps_compare is neither beside $me nor in PATH"

mkdir -p -- "$dir" || wrong "cannot make the folder '$dir'"
shopt -s nullglob
existing=("$dir"/run-*)
shopt -u nullglob
[ ${#existing[@]} -eq 0 ] || wrong "'$dir' holds runs already (${existing[0]##*/}...): choose an empty folder"

on_terminal=false
[ -t 2 ] && on_terminal=true
progress() {
  $on_terminal && printf '\r\033[K%s' "$1" >&2
}
progress_done() {
  $on_terminal && printf '\r\033[K' >&2
}

# The facts that do not change during the series.
processors=$(nproc)
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
[ -n "$cpu_model" ] || cpu_model=$(LC_ALL=C lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)
kernel=$(uname -srm)
version=$("$compare" --version 2>/dev/null) && version=${version##* } || version=unknown
checksum=$(sha256sum < "$benchmark" | cut -d' ' -f1)
# Names only: a proxy's value may hold a password.
proxies=()
for name in HTTP_PROXY http_proxy HTTPS_PROXY https_proxy ALL_PROXY all_proxy NO_PROXY no_proxy REQUEST_METHOD; do
  [ -n "${!name+set}" ] && proxies+=("$name")
done
load_average() {
  cut -d' ' -f1-3 /proc/loadavg
}

current=
interrupted() {
  progress_done
  if [ -n "$current" ] && [ -e "$dir/$current.txt" ]; then
    mv -f -- "$dir/$current.txt" "$dir/$current.txt.partial"
  fi
  echo "$me: interrupted; the runs before are in $dir" >&2
  exit 130
}
trap interrupted INT TERM

for ((run = 1; run <= count; run++)); do
  current=$(printf 'run-%03d' "$run")
  progress "$me: run $run of $count ($dir/$current.txt)"
  before=$(load_average)
  started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  # In the foreground: an interrupt from the terminal reaches the benchmark too, and the
  # trap runs once it has stopped.
  "$benchmark" > "$dir/$current.txt" 2> "$dir/$current.err" < /dev/null
  status=$?
  after=$(load_average)
  {
    echo "started: $started"
    echo "processors: $processors"
    echo "cpu_model: ${cpu_model:-unknown}"
    echo "kernel: $kernel"
    echo "load_average_before: $before"
    echo "load_average_after: $after"
    echo "version: $version"
    echo "benchmark: $benchmark"
    echo "benchmark_sha256: $checksum"
    echo "proxy_variables_set: ${proxies[*]:-(none)}"
    echo "exit_status: $status"
  } > "$dir/$current.facts"
  [ -s "$dir/$current.err" ] || rm -f -- "$dir/$current.err"
  if [ "$status" -ne 0 ]; then
    progress_done
    mv -f -- "$dir/$current.txt" "$dir/$current.txt.failed"
    echo "$me: run $run of $count failed (exit status $status); the series stops" >&2
    [ -e "$dir/$current.err" ] && sed 's/^/  /' "$dir/$current.err" >&2
    exit 1
  fi
  current=
  if ((run < count)) && [ "$pause" != 0 ]; then
    progress "$me: run $run of $count done; pausing $pause s"
    sleep "$pause"
  fi
done
progress_done
"$compare" "$dir"
