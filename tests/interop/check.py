#!/usr/bin/env python3
"""Judges one interop run: the benchmark's report against the server's own log and against a
capture of the loopback interface.

Checks, per test:
  counts     the report's successful count equals the 2xx answers in the server's log;
  once       no endpoint received more requests than the run sends (every log), no body arrived
             more often than the run can send it, and no more request heads crossed the wire
             than the run sends;
  explained  every failure is a non-2xx answer in the server's log, or a request on the wire
             that got no answer; none of those was written on a connection whose close (FIN,
             reset, or a TLS close_notify) had already reached the client, or after an answer
             that announced `Connection: close`.
Prints one block per run and, with --json, appends one JSON line of figures to a file.
Exit status 1 when a check fails, 2 when the run's files cannot be read.
"""

import argparse
import json
import re
import subprocess
import sys
from collections import Counter, defaultdict
from datetime import datetime

TESTS = [
    # (report title, endpoint, requests the test sends)
    ("Standard Transactions", "/api/v1/transactions/send", 500),
    ("Privacy Mixing", "/api/v1/mixer/send", 200),
    ("PaaS API Keys", "/api/v1/privacy/paas/api-keys/generate", 100),
]
FAUCET = "/api/v1/faucet"
WARMUP_REQUESTS = 20
FUNDED = 10
SENT_PER_ENDPOINT = {
    FAUCET: FUNDED,
    TESTS[0][1]: WARMUP_REQUESTS + TESTS[0][2],
    TESTS[1][1]: TESTS[1][2],
    TESTS[2][1]: TESTS[2][2],
}
# How often one body can legitimately be sent: request i goes from wallet i mod 100, so a test of
# N requests repeats a wallet pair N/100 times (the warm-up adds one more to the first 20 pairs);
# a transaction's timestamp makes most of them distinct, but not all within one millisecond.
BODY_REPEATS = {
    FAUCET: 1,
    TESTS[0][1]: TESTS[0][2] // 100 + 1,
    TESTS[1][1]: TESTS[1][2] // 100,
    TESTS[2][1]: 1,
}
# Longest first: one path may not be mistaken for another's prefix.
ENDPOINTS = sorted(SENT_PER_ENDPOINT, key=len, reverse=True)
# Warm-up requests go one after another at least 10 ms apart; a burst's first requests arrive
# within a millisecond or two of each other.
BURST_GAP_S = 0.004
# Client writes shorter than this are not requests (SOCKS greeting and CONNECT, TLS alerts).
MIN_REQUEST_BYTES = 64
# The capture takes this port too: run_config.sh knocks on it before the run and after it.
KNOCK_PORT = 9


def endpoint_of(path):
    path = path.split("?", 1)[0]
    for endpoint in ENDPOINTS:
        if path.endswith(endpoint):
            return endpoint
    return None


def read_report(path):
    """The Successful and Failed counts of each test's report, by title."""
    with open(path, encoding="utf-8", errors="replace") as stream:
        text = stream.read()
    reports = {}
    for title, _, _ in TESTS:
        block = re.search(re.escape(title.upper()) + r" - BENCHMARK RESULTS(.*?)Latency|"
                          + re.escape(title.upper()) + r" - BENCHMARK RESULTS(.*?)\n=+\n",
                          text, re.S)
        if not block:
            continue
        body = block.group(1) or block.group(2)
        total = re.search(r"Total Transactions: (\d+)", body)
        ok = re.search(r"Successful: (\d+)", body)
        failed = re.search(r"Failed: (\d+)", body)
        if total and ok and failed:
            reports[title] = (int(total.group(1)), int(ok.group(1)), int(failed.group(1)))
    return reports


def read_terminal_lines(path):
    """The failure-cause lines written to the terminal, in order (none with older clients)."""
    try:
        with open(path, "rb") as stream:
            raw = stream.read().decode("utf-8", "replace")
    except OSError:
        return []
    raw = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", raw)
    lines = re.split(r"[\r\n]+", raw)
    return [line.strip() for line in lines if re.match(r"\s*Failed: \d+ = ", line)]


def read_access(source):
    """Answers from a server's log as (time_s, endpoint, status) records.

    text:FILE      lines `TIME PATH STATUS ...`, TIME in seconds since the epoch
    redirect:FILE  the same, from a leg that redirects: its 3xx answers are not failures
    jsonl:FILE     one JSON object a line: t (s) or arrival_ns, target, status (null: none sent)
    """
    kind, path = source.split(":", 1)
    records = []
    with open(path, encoding="utf-8", errors="replace") as stream:
        for line in stream:
            if kind == "jsonl":
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                when = entry["t"] if "t" in entry else entry["arrival_ns"] / 1e9
                status = entry.get("status")
                target = entry.get("target", "")
                made = made_at(entry.get("body", ""))
                if made is not None:
                    when = made
            else:
                fields = line.split()
                if len(fields) < 3:
                    continue
                try:
                    when, status = float(fields[0]), int(fields[2])
                except ValueError:
                    continue
                target = fields[1]
            if when > 1e11:  # milliseconds since the epoch
                when /= 1000
            endpoint = endpoint_of(target)
            if endpoint is not None:
                records.append((when, endpoint, status))
    records.sort()
    return kind, path, records


def made_at(body):
    """When the client made a request, from the timestamp in its body (transactions carry one),
    in seconds since the epoch; None without one."""
    try:
        stamp = json.loads(body).get("timestamp")
        return datetime.fromisoformat(stamp).timestamp() if stamp else None
    except (ValueError, TypeError, AttributeError):
        return None


def burst_start(times):
    """The time the first burst began, from the sorted times of one endpoint's warm-up and
    Test 1 requests: the first of two requests closer together than the warm-up's pacing."""
    for earlier, later in zip(times, times[1:]):
        if later - earlier < BURST_GAP_S:
            return earlier
    return float("inf")


def split_by_test(records, boundary):
    """Records by test title; transactions before the first burst are the warm-up's."""
    by_test = defaultdict(list)
    for record in records:
        when, endpoint = record[0], record[1]
        for title, test_endpoint, _ in TESTS:
            if endpoint == test_endpoint:
                if endpoint == TESTS[0][1] and when < boundary:
                    by_test["warm-up"].append(record)
                else:
                    by_test[title].append(record)
    return by_test


def read_bodies(path):
    counts = Counter()
    with open(path, encoding="utf-8", errors="replace") as stream:
        for line in stream:
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            endpoint = endpoint_of(entry.get("target", ""))
            if endpoint is not None:
                counts[(endpoint, entry.get("body", ""))] += 1
    return counts


def read_capture(path, ports, tls_ports):
    """The capture as client writes per connection, each with what became of it."""
    fields = ["frame.time_epoch", "tcp.stream", "tcp.srcport", "tcp.dstport", "tcp.flags.fin",
              "tcp.flags.reset", "tcp.len", "tcp.payload"]
    command = ["tshark", "-r", path, "-n", "-T", "fields", "-E", "separator=\t", "-E",
               "occurrence=f"]
    for field in fields:
        command += ["-e", field]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120, check=False)
    if done.returncode != 0:
        raise OSError(f"tshark could not read {path}: {done.stderr.strip()[:300]}")
    streams = defaultdict(list)
    for line in done.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) < 7 or not parts[1]:
            continue
        when, stream, sport, dport = float(parts[0]), int(parts[1]), int(parts[2]), int(parts[3])
        from_server = sport in ports or sport == KNOCK_PORT
        server_port = sport if from_server else dport
        payload = bytes.fromhex(parts[7].replace(":", "")) if len(parts) > 7 and parts[7] else b""
        streams[stream].append({
            "t": when, "server": from_server, "port": server_port,
            "fin": parts[4] in ("1", "True"), "rst": parts[5] in ("1", "True"),
            "len": int(parts[6] or 0), "payload": payload,
        })
    knocks = [p["t"] for packets in streams.values() for p in packets if p["port"] == KNOCK_PORT]
    last = max((p["t"] for packets in streams.values() for p in packets
                if p["port"] != KNOCK_PORT), default=0.0)
    if not knocks or max(knocks) < last:
        raise OSError("the capture stops before the run's end (no knock on port 9 after it)")
    writes = []
    for packets in streams.values():
        if packets[0]["port"] != KNOCK_PORT:
            writes += stream_writes(packets, tls_ports)
    writes.sort(key=lambda write: write["t"])
    return writes, answer_policies(streams, tls_ports)


def answer_policies(streams, tls_ports):
    """What the plain-text answers said about their connection: `Keep-Alive: timeout=N` (with
    the range of max=M), and how many announced `Connection: close`."""
    timeouts, maxima, closes, answers = Counter(), [], 0, 0
    for packets in streams.values():
        if packets[0]["port"] in tls_ports or packets[0]["port"] == KNOCK_PORT:
            continue
        for packet in packets:
            if not packet["server"] or not packet["payload"].startswith(b"HTTP/1."):
                continue
            answers += 1
            head = packet["payload"].split(b"\r\n\r\n", 1)[0].lower()
            found = re.search(rb"\r\nkeep-alive:\s*([^\r\n]*)", head)
            if found:
                value = found.group(1).decode("ascii", "replace")
                timeout = re.search(r"timeout=(\d+)", value)
                timeouts[f"timeout={timeout.group(1)}" if timeout else value] += 1
                maximum = re.search(r"max=(\d+)", value)
                if maximum:
                    maxima.append(int(maximum.group(1)))
            if announced_close(packet["payload"]):
                closes += 1
    text = f"{answers} plain answers: "
    if timeouts:
        text += ", ".join(f"Keep-Alive: {value} in {count}" for value, count in timeouts.items())
        if maxima:
            text += f" (max={min(maxima)}..{max(maxima)})"
    else:
        text += "no Keep-Alive header"
    return text + f"; Connection: close in {closes}"


def looks_like_close_notify(payload):
    # TLS 1.2 alert record, or a TLS 1.3 record of an encrypted two-byte alert's size.
    return payload[:1] == b"\x15" or (len(payload) == 24 and payload[:5] == b"\x17\x03\x03\x00\x13")


def stream_writes(packets, tls_ports):
    tls = packets[0]["port"] in tls_ports
    server_payloads = [i for i, p in enumerate(packets) if p["server"] and p["len"] > 0]
    close_notify_at = None
    if tls and server_payloads and looks_like_close_notify(packets[server_payloads[-1]]["payload"]):
        close_notify_at = server_payloads[-1]
    server_close = None
    writes, current, last_answer = [], None, b""
    for index, packet in enumerate(packets):
        if packet["server"]:
            if index == close_notify_at or packet["fin"] or packet["rst"]:
                server_close = packet["t"] if server_close is None else server_close
            if packet["len"] > 0 and index != close_notify_at:
                if current is not None:
                    current["answered"] = True
                    current["answer_t"] = packet["t"]
                    writes.append(current)
                    current = None
                last_answer += packet["payload"]
        elif packet["len"] > 0:
            if current is None:
                current = {"t": packet["t"], "payload": b"", "tls": tls, "answered": False,
                           "close_before": server_close,
                           "announced_close": announced_close(last_answer)}
                last_answer = b""
            current["payload"] += packet["payload"]
    if current is not None:
        writes.append(current)
    result = []
    for write in writes:
        if len(write["payload"]) < MIN_REQUEST_BYTES:
            continue
        write["close_after"] = server_close
        result.append(write)
    return result


def announced_close(answer):
    head = answer.split(b"\r\n\r\n", 1)[0].lower()
    return re.search(rb"\r\nconnection:[^\r\n]*\bclose\b", head) is not None


def attribute(writes):
    """Each write's endpoint: from its plain-text request line, or else the endpoint of the
    latest plain request line written before it (a TLS leg follows its plain leg's 307)."""
    latest = None
    for write in writes:
        found = None
        if not write["tls"]:
            for endpoint in ENDPOINTS:
                if endpoint.encode() + b" HTTP/1." in write["payload"]:
                    found = endpoint
                    break
        write["heads"] = Counter()
        for endpoint in ENDPOINTS:
            write["heads"][endpoint] = 0 if write["tls"] else write["payload"].count(
                endpoint.encode() + b" HTTP/1.")
        if found is not None:
            latest = found
        write["endpoint"] = found if found is not None else latest
        write["plain_endpoint"] = found


def classify(write, grace_s=0.0):
    """What became of one request on the wire: answered, or why it was not."""
    if write["answered"]:
        return "answered"
    if write["close_before"] is not None and write["t"] - write["close_before"] > grace_s:
        return "after_close"
    if write["announced_close"]:
        return "after_announced_close"
    if write["close_after"] is not None:
        return "race"
    return "silent"


def read_probe(path):
    """One line per probed address: its status line and what it says about keeping the
    connection."""
    lines, current = [], None
    try:
        with open(path, encoding="utf-8", errors="replace") as stream:
            for line in stream:
                line = line.strip()
                if line.startswith("# "):
                    if current:
                        lines.append(current)
                    current = line[2:] + ":"
                elif line and current is not None:
                    current += " " + line + ";" if not line.startswith("HTTP/") else " " + line + ";"
    except OSError:
        return []
    if current:
        lines.append(current)
    return [line.rstrip(";") for line in lines]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--name", required=True)
    parser.add_argument("--run", default="1")
    parser.add_argument("--stdout", required=True)
    parser.add_argument("--stderr")
    parser.add_argument("--pcap")
    parser.add_argument("--ports", default="8080")
    parser.add_argument("--tls-port", action="append", type=int, default=[])
    parser.add_argument("--access", action="append", default=[], required=True)
    parser.add_argument("--bodies")
    parser.add_argument("--via")
    parser.add_argument("--exit-code")
    parser.add_argument("--json")
    parser.add_argument("--probe", help="headers a probe request got, to show Keep-Alive")
    parser.add_argument("--grace-ms", type=float, default=0.0,
                        help="count a request written at most this long after the close "
                             "arrived as a race (the capture stamps a write a little after "
                             "the client decided to make it); default 0")
    args = parser.parse_args()

    try:
        report = read_report(args.stdout)
        logs = [read_access(source) for source in args.access]
        bodies = read_bodies(args.bodies) if args.bodies else Counter()
        ports = {int(port) for port in args.ports.split(",")}
        writes, policies = read_capture(args.pcap, ports, set(args.tls_port)) if args.pcap \
            else ([], None)
    except (OSError, KeyError, ValueError, subprocess.SubprocessError) as error:
        print(f"{args.name} run {args.run}: cannot read the run's files: {error}")
        return 2
    terminal_lines = read_terminal_lines(args.stderr) if args.stderr else []

    problems = []
    if len(report) != len(TESTS):
        problems.append(f"the benchmark printed {len(report)} of {len(TESTS)} reports")

    attribute(writes)
    # Warm-up requests go one at a time, each written once: the plain request lines of
    # transactions after the warm-up's are Test 1's. Between the warm-up's last answer and
    # Test 1's first request the client pauses 10 ms with nothing on the wire: the logs split
    # in the middle of that pause (a server logs a request when it starts or ends it, and the
    # warm-up's last one ended before the pause).
    # A log of the node's own (the stand-in's, the applications') holds each request's body,
    # and a transaction's body the moment the client made it: the warm-up's were all made
    # before its last answer, Test 1's at least 10 ms after it (1 ms more for the timestamp's
    # truncation to milliseconds).
    transaction_writes = [w["t"] for w in writes if w["plain_endpoint"] == TESTS[0][1]]
    wire_boundary = body_boundary = None
    if len(transaction_writes) > WARMUP_REQUESTS:
        first_burst_write = transaction_writes[WARMUP_REQUESTS]
        answers = [w["answer_t"] for w in writes
                   if w["answered"] and w["answer_t"] < first_burst_write]
        last_answer = max(answers, default=transaction_writes[WARMUP_REQUESTS - 1])
        wire_boundary = (last_answer + first_burst_write) / 2
        body_boundary = last_answer + 0.005

    log_by_test = []
    for kind, path, records in logs:
        boundary = body_boundary if kind == "jsonl" else wire_boundary
        if boundary is None:
            boundary = burst_start([r[0] for r in records if r[1] == TESTS[0][1]])
        log_by_test.append((kind, path, split_by_test(records, boundary), records))

    # once: every log, every body, every request head on the wire.
    for kind, path, _, records in log_by_test:
        received = Counter(record[1] for record in records)
        for endpoint, count in received.items():
            if count > SENT_PER_ENDPOINT[endpoint]:
                problems.append(f"{path}: {endpoint} received {count} times, "
                                f"more than the {SENT_PER_ENDPOINT[endpoint]} sent")
    for (endpoint, body), count in bodies.items():
        if count > BODY_REPEATS[endpoint]:
            problems.append(f"one {endpoint} body received {count} times: {body[:120]}")
    heads = Counter()
    for write in writes:
        heads.update(write["heads"])
    for endpoint, count in heads.items():
        if count > SENT_PER_ENDPOINT[endpoint]:
            problems.append(f"{count} {endpoint} request heads on the wire, "
                            f"more than the {SENT_PER_ENDPOINT[endpoint]} sent")

    rows = []
    for title, endpoint, sent in TESTS:
        total, successful, failed = report.get(title, (sent, None, None))
        server_2xx = 0
        status_failures = Counter()
        for kind, path, by_test, _ in log_by_test:
            for _, _, status in by_test.get(title, []):
                if status is None:
                    continue
                if 200 <= status < 300:
                    if kind != "redirect":
                        server_2xx += 1
                elif not (kind == "redirect" and 300 <= status < 400):
                    status_failures[status] += 1
        test_writes = []
        for write in writes:
            if write["endpoint"] != endpoint:
                continue
            if endpoint == TESTS[0][1] and wire_boundary is not None and write["t"] < wire_boundary:
                continue
            test_writes.append(write)
        outcomes = Counter(classify(write, args.grace_ms / 1000) for write in test_writes)
        late = [w for w in test_writes if w["close_before"] is not None]
        stale = [w["t"] - w["close_before"] for w in late]
        row = {
            "test": title, "sent": total, "successful": successful, "server_2xx": server_2xx,
            "failed": failed, "status": dict(sorted(status_failures.items())),
            "race": outcomes["race"], "after_close": outcomes["after_close"],
            "after_announced_close": outcomes["after_announced_close"],
            "silent": outcomes["silent"],
            "written_after_close": len(stale),
            "max_after_close_ms": round(max(stale) * 1000, 3) if stale else 0.0,
            "written_after_close_tls": sum(1 for w in late if w["tls"]),
            # How long after a raced request was written its close came: near zero is the
            # server closing just as it arrived; longer, a server that took it in and closed.
            "max_race_close_ms": round(max(
                ((w["close_after"] - w["t"]) * 1000 for w in test_writes
                 if classify(w, args.grace_ms / 1000) == "race"), default=0.0), 3),
        }
        explained = (sum(status_failures.values()) + row["race"] + row["after_close"]
                     + row["after_announced_close"] + row["silent"])
        row["unexplained"] = (failed - explained) if failed is not None else None
        rows.append(row)
        if successful is None:
            continue
        if successful != server_2xx:
            problems.append(f"{title}: {successful} successful, the server sent {server_2xx} 2xx")
        if args.pcap and failed != explained:
            problems.append(f"{title}: {failed} failed, {explained} seen (non-2xx answers and "
                            f"unanswered requests on the wire)")
        if row["after_close"]:
            problems.append(f"{title}: {row['after_close']} requests written after the server's "
                            f"close had reached the client (by up to {row['max_after_close_ms']} ms)")
        if row["after_announced_close"]:
            problems.append(f"{title}: {row['after_announced_close']} requests written after an "
                            f"answer that announced Connection: close")
        if row["silent"]:
            problems.append(f"{title}: {row['silent']} requests got neither an answer nor a close")

    # The failure-cause lines (terminal only, one after each test with failures): each must
    # name its test's Failed count and add up to it.
    if terminal_lines:
        failing = [row for row in rows if row["failed"]]
        if len(terminal_lines) != len(failing):
            problems.append(f"{len(terminal_lines)} failure-cause lines on the terminal for "
                            f"{len(failing)} tests with failures")
        for row, line in zip(failing, terminal_lines):
            total = re.match(r"\s*Failed: (\d+) = (.*)", line)
            parts = [int(part.group(1)) for part in re.finditer(r"(?:^|\+)\s*(\d+)\b",
                                                                 total.group(2))]
            if int(total.group(1)) != row["failed"] or sum(parts) != row["failed"]:
                problems.append(f"{row['test']}: the terminal says '{line}' for "
                                f"{row['failed']} failed")
            row["terminal"] = line

    exit_code = None
    if args.exit_code:
        with open(args.exit_code, encoding="utf-8") as stream:
            exit_code = stream.read().strip()
        if exit_code != "0":
            problems.append(f"the benchmark's exit status was {exit_code}")

    via = f" (via {args.via})" if args.via else ""
    print(f"== {args.name}{via}, run {args.run}")
    header = (f"  {'test':<22}{'sent':>5}{'succ':>6}{'2xx':>6}{'fail':>6} | {'status':<10}"
              f"{'race':>5}{'stale':>6}{'annc':>5}{'none':>5}{'unexp':>6} | written after close")
    print(header)
    for row in rows:
        status = ",".join(f"{code}x{count}" for code, count in row["status"].items()) or "-"
        print(f"  {row['test']:<22}{row['sent']:>5}{str(row['successful']):>6}"
              f"{row['server_2xx']:>6}{str(row['failed']):>6} | {status:<10}{row['race']:>5}"
              f"{row['after_close']:>6}{row['after_announced_close']:>5}{row['silent']:>5}"
              f"{str(row['unexplained']):>6} | {row['written_after_close']}"
              f" (max {row['max_after_close_ms']} ms)"
              + (f", {row['written_after_close_tls']} on TLS" if args.tls_port else ""))
    announcements = ([f"on the wire: {policies}"] if policies else []) + (
        read_probe(args.probe) if args.probe else [])
    for line in announcements:
        print(f"  announces: {line}")
    for line in terminal_lines:
        print(f"  terminal: {line}")
    for problem in problems:
        print(f"  FAIL: {problem}")
    if not problems:
        print("  ok: successful = server 2xx, nothing received twice, every failure seen")

    if args.json:
        with open(args.json, "a", encoding="utf-8") as stream:
            stream.write(json.dumps({"name": args.name, "run": args.run, "tests": rows,
                                     "terminal_lines": terminal_lines,
                                     "announcements": announcements, "problems": problems})
                         + "\n")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
