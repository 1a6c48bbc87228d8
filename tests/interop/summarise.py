#!/usr/bin/env python3
"""Summarises the JSON lines check.py appended (one per run) as one table row per
configuration: requests lost per run, each test's successful counts, how many requests were
written after the server's close had reached the client and by how much at most, and the
races: requests that got no answer, their close arriving after they were written (and at most
how long after)."""

import json
import sys
from collections import OrderedDict


def main():
    if len(sys.argv) != 2:
        print("usage: summarise.py RESULTS.jsonl", file=sys.stderr)
        return 2
    runs = OrderedDict()
    with open(sys.argv[1], encoding="utf-8") as stream:
        for line in stream:
            entry = json.loads(line)
            runs.setdefault(entry["name"], []).append(entry)
    print(f"{'configuration':<18} {'failed per run':<16} {'Test 1 / 2 / 3 successful':<32} "
          f"{'after close (max ms)':<22} {'races (close after, max ms)':<28} passed")
    for name, entries in runs.items():
        failed = "/".join(str(sum(t["failed"] or 0 for t in e["tests"])) for e in entries)
        successes = " ".join("/".join(str(t["successful"]) for t in e["tests"]) for e in entries)
        late = [sum(t["written_after_close"] for t in e["tests"]) for e in entries]
        late_ms = max((t["max_after_close_ms"] for e in entries for t in e["tests"]), default=0)
        races = "/".join(str(sum(t["race"] for t in e["tests"])) for e in entries)
        race_ms = max((t.get("max_race_close_ms", 0) for e in entries for t in e["tests"]),
                      default=0)
        races += f" ({race_ms})"
        passed = sum(1 for e in entries if not e["problems"])
        print(f"{name:<18} {failed:<16} {successes:<32} "
              f"{'/'.join(map(str, late)) + f' ({late_ms})':<22} {races:<28} "
              f"{passed}/{len(entries)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
