"""Figures of the LogonUI stand-in with the module (see host-figures.sh, which sets the programs'
paths): the time from starting the host to its ready event on a first start (the module makes its
RSA key and certificate on a thread of its own, and the servers the ready event waits for wait for
it) and on later starts; its CPU while idle; and the
UDP responder under a flood of discovery datagrams (replies received, CPU used)."""

import os
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system CPU the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def start_to_ready(data_dir):
    started = time.monotonic()
    host = harness.Host(data_dir)
    try:
        host.expect("ready")
        return host.last_arrival - started
    finally:
        host.stop()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def flood(seconds):
    """Discovery datagrams sent as fast as one socket can, replies drained beside them."""
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    sender.settimeout(0.2)
    counts = {"sent": 0, "replies": 0}
    stop = threading.Event()

    def drain():
        while not stop.is_set():
            try:
                sender.recv(2048)
                counts["replies"] += 1
            except (socket.timeout, BlockingIOError):
                pass

    reader = threading.Thread(target=drain)
    reader.start()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            sender.sendto(b"tavrin", ("127.0.0.1", 4009))
            counts["sent"] += 1
        except OSError:
            pass
    time.sleep(0.5)  # the replies still on their way
    stop.set()
    reader.join()
    sender.close()
    return counts


def main():
    later_starts = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    first_starts = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    idle_seconds, flood_seconds = 10, 5
    print(f"load average {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}, "
          f"{os.cpu_count()} CPUs")
    with tempfile.TemporaryDirectory(prefix="tavrin-host-") as work:
        first = [start_to_ready(os.path.join(work, f"first-{i}")) for i in range(first_starts)]
        later = [start_to_ready(os.path.join(work, "first-0")) for _ in range(later_starts)]
        ms = lambda seconds: f"{seconds * 1000:.1f} ms"  # noqa: E731
        print(f"start to ready, first start (new identity), {first_starts} starts: "
              f"median {ms(statistics.median(first))}, min {ms(min(first))}, max {ms(max(first))}")
        print(f"start to ready, identity present, {later_starts} starts: "
              f"p50 {ms(percentile(later, 0.5))}, p95 {ms(percentile(later, 0.95))}")

        host = harness.Host(os.path.join(work, "first-0"))
        try:
            host.ready()
            time.sleep(1)
            before = cpu_seconds(host.process.pid)
            time.sleep(idle_seconds)
            used = cpu_seconds(host.process.pid) - before
            print(f"idle CPU over {idle_seconds} s: {used * 1000:.0f} ms ({100 * used / idle_seconds:.2f}% of one CPU)")

            before = cpu_seconds(host.process.pid)
            counts = flood(flood_seconds)
            used = cpu_seconds(host.process.pid) - before
            sent, replies = counts["sent"], counts["replies"]
            print(f"UDP flood for {flood_seconds} s: {sent} datagrams ({sent / flood_seconds:.0f}/s), "
                  f"{replies} replies ({replies / flood_seconds:.0f}/s, {replies / max(1, sent):.2f} per datagram), "
                  f"host CPU {used:.2f} s ({100 * used / flood_seconds:.0f}% of one CPU)")
        finally:
            host.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
