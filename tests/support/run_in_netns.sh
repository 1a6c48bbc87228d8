#!/usr/bin/env bash
# Runs one command against the stand-in node on 127.0.0.1:8080 inside a private network
# namespace, so that whatever listens on the host's 8080 never matters. The caller starts it
# as `unshare -n -- bash run_in_netns.sh ...`; results are left as files in WORKDIR.
#
# Usage: run_in_netns.sh WORKDIR TIMEOUT_S STDOUT_MODE READ_BYTES STAND_IN NARGS \
#                        [STAND_IN_ARG]... COMMAND [ARG]...
#   STDOUT_MODE  capture: standard output to WORKDIR/stdout
#                closed:  the command runs with standard output closed
#                reader:  standard output is a pipe whose reader keeps READ_BYTES bytes in
#                         WORKDIR/stdout and then closes it
#   STAND_IN     path of stand_in_node, or "" to run the command with nothing listening
#   NARGS        how many STAND_IN_ARGs follow
# Files written: exit_code, timed_out (only when the command was stopped), stdout, stderr,
# and with a stand-in: stand_in.out, stand_in.err, stand_in_exit_code, stats.json,
# requests.jsonl; runner_error when the run could not be set up.
set -u

workdir=$1 timeout_s=$2 stdout_mode=$3 read_bytes=$4 stand_in=$5 nargs=$6
shift 6
stand_in_args=("${@:1:nargs}")
shift "$nargs"

fail() {
    echo "$1" > "$workdir/runner_error"
    exit 90
}

ip link set lo up || fail "cannot bring the loopback interface up"

stand_in_pid=
if [[ -n $stand_in ]]; then
    "$stand_in" --bind 127.0.0.1 --port 8080 --ready-file "$workdir/ready" \
        --log "$workdir/requests.jsonl" --stats-file "$workdir/stats.json" \
        "${stand_in_args[@]}" > "$workdir/stand_in.out" 2> "$workdir/stand_in.err" &
    stand_in_pid=$!
    for ((i = 0; i < 1000; i++)); do
        [[ -e $workdir/ready ]] && break
        kill -0 "$stand_in_pid" 2> /dev/null || break
        sleep 0.01
    done
    if [[ ! -e $workdir/ready ]]; then
        kill -KILL "$stand_in_pid" 2> /dev/null
        wait "$stand_in_pid" 2> /dev/null
        fail "the stand-in node did not start: $(head -c 2000 "$workdir/stand_in.err")"
    fi
fi

# `timeout` ends a command that outlives its time: TERM, then KILL 5 s later.
started=$(date +%s%N)
case $stdout_mode in
    capture)
        timeout --kill-after=5 "$timeout_s" "$@" < /dev/null > "$workdir/stdout" \
            2> "$workdir/stderr"
        exit_code=$?
        ;;
    closed)
        timeout --kill-after=5 "$timeout_s" "$@" < /dev/null >&- 2> "$workdir/stderr"
        exit_code=$?
        : > "$workdir/stdout"
        ;;
    reader)
        mkfifo "$workdir/pipe" || fail "mkfifo failed"
        head -c "$read_bytes" < "$workdir/pipe" > "$workdir/stdout" &
        reader_pid=$!
        timeout --kill-after=5 "$timeout_s" "$@" < /dev/null > "$workdir/pipe" \
            2> "$workdir/stderr"
        exit_code=$?
        wait "$reader_pid"
        ;;
    *)
        fail "unknown stdout mode $stdout_mode"
        ;;
esac
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
echo "$exit_code" > "$workdir/exit_code"
if [[ $exit_code -eq 124 || $exit_code -eq 137 ]] && ((elapsed_ms >= timeout_s * 1000)); then
    : > "$workdir/timed_out"
fi

if [[ -n $stand_in_pid ]]; then
    kill -TERM "$stand_in_pid" 2> /dev/null
    for ((i = 0; i < 500; i++)); do
        kill -0 "$stand_in_pid" 2> /dev/null || break
        sleep 0.01
    done
    kill -KILL "$stand_in_pid" 2> /dev/null
    wait "$stand_in_pid"
    echo "$?" > "$workdir/stand_in_exit_code"
fi
exit 0
