#!/usr/bin/env bash
# Runs the built benchmark once against one server configuration, inside the private network
# namespace the caller made (`unshare -n -- bash run_config.sh ...`): brings the loopback
# interface up, starts the configuration's servers, captures the client-facing ports of the
# loopback interface, runs the benchmark with standard error on a pseudo-terminal and standard
# output in a file, then stops everything it started. It leaves its results in WORKDIR and the
# arguments for check.py in WORKDIR/check_args (one a line); check.py judges them.
#
# Usage: run_config.sh NAME WORKDIR BENCHMARK STAND_IN RUN_TIMEOUT_S
set -u

name=$1 work=$2 benchmark=$3 stand_in=$4 run_timeout=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pids=()

fail() {
    echo "run_config.sh: $name: $1" | tee -a "$work/runner_error" >&2
    exit 90
}

# Stops what this script started: TERM, a short grace, then KILL. Whatever is still alive in
# this network namespace after that (workers a server forked) was started here too, since the
# namespace is this run's own.
stop_all() {
    local pid i own_ns
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null; done
    for ((i = 0; i < 50; i++)); do
        local alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2> /dev/null && alive=1; done
        ((alive)) || break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2> /dev/null; done
    own_ns=$(readlink /proc/$$/ns/net)
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [[ $pid == "$$" ]] && continue
        [[ $(readlink "$dir/ns/net" 2> /dev/null) == "$own_ns" ]] || continue
        # Only processes this script started (its descendants) share this namespace.
        kill -KILL "$pid" 2> /dev/null
    done
    wait 2> /dev/null
}
trap stop_all EXIT

# Starts a server in the background with its output in WORKDIR/NAME.out and .err.
start() {
    local label=$1
    shift
    "$@" > "$work/$label.out" 2> "$work/$label.err" &
    pids+=($!)
}

wait_port() {
    local port=$1 i
    for ((i = 0; i < 200; i++)); do
        [[ -n $(ss -Hltn "sport = :$port" 2> /dev/null) ]] && return 0
        sleep 0.05
    done
    fail "nothing listens on port $port after 10 s (see $work/*.err)"
}

render() {
    sed -e "s|@WORK@|$work|g" -e "s|@MAX_KEEPALIVE_REQUESTS@|${max_keepalive_requests:-100}|g" \
        "$here/conf/$1" > "$work/$1"
}

start_stand_in() {
    local port=$1
    start stand_in "$stand_in" --bind 127.0.0.1 --port "$port" --log "$work/node.jsonl"
    wait_port "$port"
}

make_certificate() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" \
        > "$work/openssl.out" 2>&1 || fail "openssl could not make a certificate"
    cat "$work/cert.pem" "$work/key.pem" > "$work/combined.pem"
}

ip link set lo up || fail "cannot bring the loopback interface up"
chmod 755 "$work"

ports=(8080)
proxy_name=
proxy_value=
check=()
case $name in
    apache2-default | apache2-maxka)
        [[ $name == apache2-maxka ]] && max_keepalive_requests=10
        start_stand_in 9000
        render apache2.conf
        start apache2 /usr/sbin/apache2 -f "$work/apache2.conf" -D FOREGROUND
        check=(--access "text:$work/access.log" --bodies "$work/node.jsonl")
        ;;
    gunicorn-threads)
        INTEROP_LOG=$work/app.jsonl start gunicorn /usr/bin/gunicorn --threads 4 \
            --bind 127.0.0.1:8080 --chdir "$here/apps" wsgi_app:app
        check=(--access "jsonl:$work/app.jsonl" --bodies "$work/app.jsonl")
        ;;
    nginx-short)
        start_stand_in 9000
        render nginx-short.conf
        start nginx /usr/sbin/nginx -c "$work/nginx-short.conf" -p "$work" -g 'daemon off;'
        check=(--access "text:$work/access.log" --bodies "$work/node.jsonl")
        ;;
    lighttpd-idle1)
        start_stand_in 9000
        mkdir -p "$work/lighttpd" && chown www-data:www-data "$work/lighttpd"
        render lighttpd.conf
        start lighttpd /usr/sbin/lighttpd -D -f "$work/lighttpd.conf"
        check=(--access "text:$work/lighttpd/access.log" --bodies "$work/node.jsonl")
        ;;
    node-http)
        INTEROP_LOG=$work/app.jsonl start node node "$here/apps/http_server.js"
        check=(--access "jsonl:$work/app.jsonl" --bodies "$work/app.jsonl")
        ;;
    nginx-tls-307)
        ports=(8080 8443)
        make_certificate
        start_stand_in 9000
        render nginx-tls.conf
        start nginx /usr/sbin/nginx -c "$work/nginx-tls.conf" -p "$work" -g 'daemon off;'
        wait_port 8443
        check=(--access "redirect:$work/access_plain.log" --access "text:$work/access.log"
            --bodies "$work/node.jsonl" --tls-port 8443)
        ;;
    apache2-tls-307)
        ports=(8080 8443)
        make_certificate
        start_stand_in 9000
        render apache2-tls.conf
        start apache2 /usr/sbin/apache2 -f "$work/apache2-tls.conf" -D FOREGROUND
        wait_port 8443
        check=(--access "redirect:$work/access_plain.log" --access "text:$work/access.log"
            --bodies "$work/node.jsonl" --tls-port 8443)
        ;;
    haproxy-tls-307)
        ports=(8080 8443)
        make_certificate
        start_stand_in 9000
        render haproxy-tls.cfg
        start haproxy /usr/sbin/haproxy -db -f "$work/haproxy-tls.cfg"
        wait_port 8443
        check=(--access "redirect:$work/access_plain.log" --access "text:$work/access.log"
            --bodies "$work/node.jsonl" --tls-port 8443)
        ;;
    squid)
        ports=(3128)
        start_stand_in 8080
        mkdir -p "$work/squid" && chown proxy:proxy "$work/squid"
        render squid.conf
        start squid /usr/sbin/squid -N -f "$work/squid.conf"
        proxy_name=HTTP_PROXY proxy_value=http://127.0.0.1:3128
        check=(--access "text:$work/squid/access.log" --bodies "$work/node.jsonl")
        ;;
    tinyproxy)
        ports=(8888)
        start_stand_in 8080
        mkdir -p "$work/tinyproxy" && chown nobody:nogroup "$work/tinyproxy"
        render tinyproxy.conf
        start tinyproxy /usr/bin/tinyproxy -d -c "$work/tinyproxy.conf"
        proxy_name=HTTP_PROXY proxy_value=http://127.0.0.1:8888
        check=(--access "jsonl:$work/node.jsonl" --bodies "$work/node.jsonl")
        ;;
    microsocks)
        ports=(1080)
        start_stand_in 8080
        start microsocks /usr/bin/microsocks -i 127.0.0.1 -p 1080
        proxy_name=ALL_PROXY proxy_value=socks5://127.0.0.1:1080
        check=(--access "jsonl:$work/node.jsonl" --bodies "$work/node.jsonl")
        ;;
    dante)
        ports=(1080)
        start_stand_in 8080
        render danted.conf
        start danted /usr/sbin/danted -f "$work/danted.conf"
        proxy_name=ALL_PROXY proxy_value=socks5://127.0.0.1:1080
        check=(--access "jsonl:$work/node.jsonl" --bodies "$work/node.jsonl")
        ;;
    *)
        fail "unknown configuration"
        ;;
esac
for port in "${ports[@]}"; do wait_port "$port"; done

# What each port announces about keeping connections (Keep-Alive: timeout=N, max=M), asked
# before the capture starts, on a path the checks do not count.
# Some servers (apache2) announce it only to a request that asks with Connection: keep-alive.
probe() {
    local url=$1
    shift
    echo "# $url"
    curl -s -D - -o /dev/null --max-time 5 -X POST -H 'Content-Type: application/json' \
        -d '{}' "$@" "$url" | tr -d '\r' | grep -iE '^(HTTP/|keep-alive:|connection:)'
    echo "# $url, asking with Connection: keep-alive"
    curl -s -D - -o /dev/null --max-time 5 -X POST -H 'Content-Type: application/json' \
        -H 'Connection: keep-alive' -d '{}' "$@" "$url" | tr -d '\r' |
        grep -iE '^(HTTP/|keep-alive:|connection:)'
}
{
    if [[ -n $proxy_name ]]; then
        probe http://127.0.0.1:8080/interop/probe --proxy "$proxy_value"
    else
        probe http://127.0.0.1:8080/interop/probe
    fi
    [[ -e $work/cert.pem ]] && probe https://127.0.0.1:8443/interop/probe --cacert "$work/cert.pem"
} > "$work/keepalive_probe.txt" 2>&1

# Port 9 (nothing listens there) is only for the probe below.
filter=$(printf 'tcp port %s or ' "${ports[@]}" 9)
filter=${filter% or }
dumpcap -i lo -f "$filter" -B 64 -P -w "$work/capture.pcap" > /dev/null 2> "$work/dumpcap.err" &
capture_pid=$!
for ((i = 0; i < 100; i++)); do
    grep -q 'Capturing on' "$work/dumpcap.err" 2> /dev/null && break
    kill -0 "$capture_pid" 2> /dev/null || fail "dumpcap stopped: $(head -c 500 "$work/dumpcap.err")"
    sleep 0.05
done
# dumpcap says it captures a while before its filter takes packets: knock on port 9 until the
# knock shows in the file (past the 24-byte file header).
for ((i = 0; i < 150; i++)); do
    (: > /dev/tcp/127.0.0.1/9) 2> /dev/null
    (($(stat -c %s "$work/capture.pcap" 2> /dev/null || echo 0) > 24)) && break
    sleep 0.02
done
((i < 150)) || fail "the capture took no packet in 3 s"

# The benchmark sees only the proxy variable this configuration sets.
unset HTTP_PROXY http_proxy HTTPS_PROXY https_proxy ALL_PROXY all_proxy NO_PROXY no_proxy \
    REQUEST_METHOD
[[ -n $proxy_name ]] && export "$proxy_name=$proxy_value"
[[ -e $work/cert.pem ]] && export SSL_CERT_FILE=$work/cert.pem
# Standard error on a pseudo-terminal (the terminal-only lines appear), standard output apart.
(cd "$work" && timeout --kill-after=5 "$run_timeout" \
    script -qfec "exec '$benchmark' > '$work/stdout.txt'" "$work/stderr.pty" \
    < /dev/null > /dev/null 2> "$work/script.err")
echo $? > "$work/exit_code"
unset "$proxy_name" SSL_CERT_FILE 2> /dev/null

# On a busy machine dumpcap can be behind by a second or more, and stopping it drops what it
# has not read yet: knock on port 9 once more and wait until the file has stopped growing
# (check.py checks that the knock is in it, after the run's last packet).
(: > /dev/tcp/127.0.0.1/9) 2> /dev/null
last_size=-1 still=0
for ((i = 0; i < 150 && still < 4; i++)); do
    sleep 0.1
    size=$(stat -c %s "$work/capture.pcap" 2> /dev/null || echo 0)
    if ((size == last_size)); then still=$((still + 1)); else still=0; fi
    last_size=$size
done
kill -INT "$capture_pid" 2> /dev/null
wait "$capture_pid" 2> /dev/null
stop_all
trap - EXIT

if [[ $name == haproxy-tls-307 ]]; then
    # haproxy logs both frontends to one stream: split it by frontend.
    awk '$4 == "plain"' "$work/haproxy.out" > "$work/access_plain.log"
    awk '$4 ~ /^secure/' "$work/haproxy.out" > "$work/access.log"
fi

{
    printf '%s\n' --name "$name" --stdout "$work/stdout.txt" --stderr "$work/stderr.pty" \
        --pcap "$work/capture.pcap" --ports "$(
            IFS=,
            echo "${ports[*]}"
        )"
    printf '%s\n' "${check[@]}" --probe "$work/keepalive_probe.txt"
    [[ -n $proxy_name ]] && printf '%s\n' --via "$proxy_name"
} > "$work/check_args"
exit 0
