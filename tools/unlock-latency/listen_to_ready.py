"""The time from the module's TCP listen() to the LogonUI stand-in writing its ready event, over
several starts on one data folder (see listen-to-ready.sh, which sets the programs' paths). Both
moments come from strace's clock, which stops the host only at those two system calls."""

import os
import json
import re
import signal
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

LISTEN = re.compile(r"^\d+\s+(\d+\.\d+) listen\(")
READY = re.compile(r'^\d+\s+(\d+\.\d+) write\(\d+, "[^"]*\\"event\\":\s*\\"ready\\"')


def listen_to_ready(trace_file, data_dir):
    args = ["strace", "-f", "--seccomp-bpf", "-ttt", "-s", "200", "-e", "trace=listen,write", "-o", trace_file,
            harness.program("TAVRIN_LOGONUI"), "--json", "--data-dir", data_dir, "--computer-name",
            harness.COMPUTER_NAME, "--scenario", "logon", "--module", harness.program("TAVRIN_MODULE")]
    host = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                            text=True, env=harness.clean_environment(), start_new_session=True)
    try:
        for line in host.stdout:
            if json.loads(line).get("event") == "ready":
                break
    finally:
        os.killpg(host.pid, signal.SIGTERM)  # the host too, not only strace
        host.wait()
    listened = ready = None
    with open(trace_file) as trace:
        for line in trace:
            if listened is None and (found := LISTEN.match(line)):
                listened = float(found.group(1))
            elif ready is None and (found := READY.match(line)):
                ready = float(found.group(1))
    if listened is None or ready is None:
        raise RuntimeError(f"no listen() or ready write in {trace_file}")
    return ready - listened


def main():
    starts = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    with tempfile.TemporaryDirectory(prefix="tavrin-ready-") as work:
        trace_file = os.path.join(work, "trace")
        data_dir = os.path.join(work, "data")
        listen_to_ready(trace_file, data_dir)  # the first start makes the identity
        figures = sorted(listen_to_ready(trace_file, data_dir) for _ in range(starts))
        p95 = figures[min(len(figures) - 1, int(0.95 * len(figures)))]
        print(f"listen() to ready, {starts} starts: p50 {statistics.median(figures) * 1000:.1f} ms, "
              f"p95 {p95 * 1000:.1f} ms, max {figures[-1] * 1000:.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
