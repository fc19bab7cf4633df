"""The real Windows module under Wine beside the native one, in one run (see wine-beside-native.sh,
which sets the programs' paths): the native LogonUI stand-in with the .so and the Windows one with
each DLL named, every host in a network namespace of its own (each binds port 4009), all unlocked
interleaved by the wine-beside-native tool. Then, for each DLL, a short run under Wine's request
and Winsock traces counts the wineserver requests and the Winsock calls per connection (TAVRIN_TRACE_FOLDER, when set, keeps each DLL's traced
lines there as LABEL.trace).

Runs as root of a user namespace (tests/in-network-namespace.sh), so `unshare -n` may make the
hosts' namespaces and the tool may enter them.
"""

import collections
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading

READY_TIMEOUT = 180
SERVER_REQUEST = re.compile(r"^[0-9a-f]{4}: (\w+)\(")
WINSOCK_CALL = re.compile(r"trace:winsock:(\w+)")
# The host's own namespace: loopback up, then the host.
IN_OWN_NETWORK = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Host:
    """One tavrin-logonui --json in its own network namespace; its events on a queue, its
    standard error kept when asked (Wine's traces)."""

    def __init__(self, label, data_dir, module, prefix=None, winedebug=None):
        self.label = label
        self.prefix = prefix
        env = {k: v for k, v in os.environ.items() if not k.startswith("TAVRIN_TEST_")}
        if prefix is None:
            args = [os.environ["TAVRIN_LOGONUI"], "--json", "--data-dir", data_dir, "--module", module]
        else:
            env["TAVRIN_WINEPREFIX"] = prefix
            if winedebug:
                env["TAVRIN_WINEDEBUG"] = winedebug
            args = [os.environ["TAVRIN_WINE_RUN"], os.environ["TAVRIN_WINE_LOGONUI"], "--json", "--data-dir",
                    windows_path(data_dir), "--module", windows_path(module)]
        args += ["--computer-name", "TESTPC", "--scenario", "logon", "--stop-at-input-end"]
        self.events = queue.Queue()
        self.stderr_lines = []
        self.keep_stderr = winedebug is not None
        self.process = subprocess.Popen(IN_OWN_NETWORK + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, errors="replace", env=env)
        self.threads = [threading.Thread(target=self._read_events, daemon=True),
                        threading.Thread(target=self._read_stderr, daemon=True)]
        for thread in self.threads:
            thread.start()

    def _read_events(self):
        for line in self.process.stdout:
            try:
                self.events.put(json.loads(line))
            except ValueError:
                pass
        self.events.put(None)

    def _read_stderr(self):
        for line in self.process.stderr:
            if self.keep_stderr:
                self.stderr_lines.append(line)

    def wait_ready(self):
        """Until the host is ready and shows its first tile."""
        seen = set()
        while not {"ready", "tile"} <= seen:
            event = self.events.get(timeout=READY_TIMEOUT)
            if event is None:
                raise RuntimeError(f"{self.label}: the host ended before it was ready")
            seen.add(event.get("event"))

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=120)
        for thread in self.threads:
            thread.join(60)
        if self.prefix is not None:
            # The prefix's wineserver is in this host's namespace: it goes with it.
            subprocess.run(["wineserver", "-w"], env={**os.environ, "WINEPREFIX": self.prefix}, check=False)


def fresh_prefix(build_root, label):
    """A Wine prefix of the label's own, its module data from earlier runs gone."""
    prefix = os.path.join(build_root, f"wine-beside-native-{label}")
    shutil.rmtree(os.path.join(prefix, "drive_c", "ProgramData", "Tavrin"), ignore_errors=True)
    return prefix


def run_tool(rounds, seed, hosts, marks=None):
    """The tool against the hosts; its output. marks(...) is called when it starts unlocking and
    when it ends, to count what the hosts did in between."""
    args = [os.environ["TAVRIN_WINE_BESIDE_NATIVE"], str(rounds), str(seed)]
    args += [f"{host.label}={host.process.pid}" for host in hosts]
    tool = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    output = []
    for line in tool.stdout:
        if line.strip() == "unlocking" and marks:
            marks()
            continue
        output.append(line)
    if tool.wait() != 0:
        raise RuntimeError("the tool failed")
    if marks:
        marks()
    return "".join(output)


def count_calls(label, module, work, rounds):
    """Wineserver requests and Winsock calls per connection, from a short traced run."""
    prefix = fresh_prefix(os.environ["TAVRIN_BUILD_ROOT"], label + "-traced")
    host = Host(label, os.path.join(work, label + "-traced"), module, prefix, "+server,+winsock")
    try:
        host.wait_ready()
        spans = []
        output = run_tool(rounds, 1, [host], lambda: spans.append(len(host.stderr_lines)))
    finally:
        host.stop()
    connections = int(re.search(r"^connections: (\d+)", output, re.M).group(1))
    lines = host.stderr_lines[spans[0]:spans[1]]
    if os.environ.get("TAVRIN_TRACE_FOLDER"):
        with open(os.path.join(os.environ["TAVRIN_TRACE_FOLDER"], f"{label}.trace"), "w") as f:
            f.writelines(lines)
    # A request's trace is its call and its reply ("name( ... )", then "name() = STATUS {...}").
    requests = collections.Counter(m.group(1) for m in map(SERVER_REQUEST.match, lines) if m and ") = " not in m.string)
    winsock = collections.Counter(m.group(1) for m in (WINSOCK_CALL.search(line) for line in lines) if m)
    return connections, requests, winsock


def top(counter, connections, most=14):
    return ", ".join(f"{name} {count / connections:.1f}" for name, count in counter.most_common(most))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    counted_rounds = int(os.environ.get("TAVRIN_COUNTED_ROUNDS", "10"))
    modules = [spec.split("=", 1) for spec in sys.argv[3:]] or [["wine", os.environ["TAVRIN_WINE_MODULE"]]]
    # A module named that is no DLL is another native one (an older build's), run natively.
    natives = [["native", os.environ["TAVRIN_MODULE"]]] + [m for m in modules if not m[1].lower().endswith(".dll")]
    modules = [m for m in modules if m[1].lower().endswith(".dll")]
    build_root = os.environ["TAVRIN_BUILD_ROOT"]
    with tempfile.TemporaryDirectory(prefix="tavrin-wine-beside-native-") as work:
        hosts = [Host(label, os.path.join(work, label), module) for label, module in natives]
        for label, module in modules:
            hosts.append(Host(label, os.path.join(work, label), module, fresh_prefix(build_root, label)))
        try:
            for host in hosts:
                host.wait_ready()
            print(run_tool(rounds, seed, hosts), end="")
        finally:
            for host in hosts:
                host.stop()
        print("\nper connection under Wine's traces (WINEDEBUG=+server,+winsock), "
              f"{counted_rounds} rounds after the warm-up:")
        for label, module in modules:
            connections, requests, winsock = count_calls(label, module, work, counted_rounds)
            print(f"  {label}: {connections} connections; {sum(requests.values()) / connections:.1f} wineserver "
                  f"requests, {sum(winsock.values()) / connections:.1f} Winsock trace lines")
            print(f"    requests: {top(requests, connections)}")
            print(f"    Winsock:  {top(winsock, connections)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
