"""A tiny ledger-node stand-in for gunicorn: every POST is read whole and answered 200 with a
small JSON body; each request is logged (arrival time, path, status, body) as one JSON line to
the file named by INTEROP_LOG, so that the checks can count answers and spot a body received
twice."""

import json
import os
import threading
import time

_log_lock = threading.Lock()
_log = open(os.environ["INTEROP_LOG"], "a", encoding="utf-8")
_answer = b'{"status":"ok"}'


def app(environ, start_response):
    arrival = time.time()
    length = int(environ.get("CONTENT_LENGTH") or 0)
    body = environ["wsgi.input"].read(length) if length > 0 else b""
    status = "200 OK"
    start_response(status, [("Content-Type", "application/json"),
                            ("Content-Length", str(len(_answer)))])
    line = json.dumps({"t": arrival, "target": environ.get("PATH_INFO", ""), "status": 200,
                       "body": body.decode("utf-8", "replace")})
    with _log_lock:
        _log.write(line + "\n")
        _log.flush()
    return [_answer]
