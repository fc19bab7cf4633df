"""Unlock after unlock against one LogonUI stand-in (see measure-unlocks.sh, which sets the programs'
paths): descriptors and memory of the host at session 100 and at the last, and the unlock latency
from starting the phone's command to the host's logon event."""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

PASSWORD = "correct horse battery staple"


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def paired_host(work):
    """A ready host whose phone (returned with it) paired and registered CORP\\bob, started again
    with that phone free of the per-phone rates: unlocks back to back are beyond them."""
    host = harness.Host(os.path.join(work, "pc"), scenario="unlock")
    try:
        host.ready()
        phone = harness.Phone(os.path.join(work, "phone"))
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        host.stop()
        host = harness.Host(os.path.join(work, "pc"), scenario="unlock",
                            env=harness.clean_environment(TAVRIN_TEST_UNBOUNDED_PHONES=phone.uuid()))
        host.ready()
    except BaseException:
        host.kill()
        raise
    return host, phone


def settled(host):
    """Descriptors and resident memory once the last connection is closed."""
    lowest = host.open_descriptors()
    for _ in range(60):
        time.sleep(0.05)
        now = host.open_descriptors()
        if now == lowest:
            break
        lowest = min(lowest, now)
    return lowest, host.resident_kib()


def main():
    sessions = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    checkpoints = sorted({min(100, sessions), min(1000, sessions), sessions})
    with tempfile.TemporaryDirectory(prefix="tavrin-measure-") as work:
        host, phone = paired_host(work)
        try:
            baseline = settled(host)
            figures = {}
            to_logon, phone_runs = [], []
            for session in range(1, sessions + 1):
                started = time.monotonic()
                phone.ok("unlock", "--account", "CORP\\bob")
                phone_done = time.monotonic()
                host.expect("credentials-changed")
                host.expect("tile")
                host.expect("serialization")
                host.expect("logon")
                to_logon.append(host.last_arrival - started)
                phone_runs.append(phone_done - started)
                host.expect("credentials-changed")
                host.expect("tile")
                if session in checkpoints:
                    figures[session] = settled(host)
            host.stop()
        finally:
            host.kill()

    print(f"{sessions} unlock sessions against one host")
    print(f"{'':>14} {'descriptors':>12} {'VmRSS KiB':>10}")
    print(f"{'after pairing':>14} {baseline[0]:>12} {baseline[1]:>10}")
    for session in checkpoints:
        print(f"{'session ' + str(session):>14} {figures[session][0]:>12} {figures[session][1]:>10}")
    ms = lambda seconds: f"{seconds * 1000:.1f} ms"  # noqa: E731
    print(f"phone command start to logon event: p50 {ms(percentile(to_logon, 0.5))}, "
          f"p95 {ms(percentile(to_logon, 0.95))}, mean {ms(statistics.mean(to_logon))}")
    print(f"phone command alone (start to exit): p50 {ms(percentile(phone_runs, 0.5))}, "
          f"p95 {ms(percentile(phone_runs, 0.95))}")
    grown = figures[checkpoints[-1]][0] - figures[checkpoints[0]][0]
    return 0 if grown == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
