"""The phone's unlock command, process start to exit, against `openssl s_client` doing the floor's
work from process start to exit (see measure-phone-start.sh, which sets the programs' paths).

The phone unlocks a running LogonUI stand-in with the real module. The floor is Debian's openssl:
`s_client` with the phone's own key and certificate (RSA-2048) makes a full mutual TLS 1.2
handshake with `s_server`, which holds an RSA-2048 key and certificate of its own and the module's
cipher list, groups, signature algorithms and options (server preference, no tickets, no session
cache, a client certificate required), sends one short line and reads its reply. The phone does the
clear '2' round trip before its handshake as well: that is part of its work and is counted.

Beside each program's wall time it gives its own CPU time (user and system, from the children's
resource usage): what is left of the wall time is waiting, mostly for its server.

With TAVRIN_PHONE_BASELINE naming a second tavrin-phone, that one runs in the same rounds, for a
before and after measured side by side. Each round runs every program once, in an order that turns
from round to round."""

import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from measure_unlocks import paired_host, percentile  # noqa: E402
FLOOR_PORT = 4010
# The module's TLS settings (src/servers/tcp_server.cpp).
CIPHERS = "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256"
GROUPS = "X25519:P-256:P-384"
SIGNATURE_ALGORITHMS = ("rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:RSA+SHA256:RSA+SHA384:"
                        "RSA+SHA512:ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512")
# s_server's -rev mode answers a line with the line reversed and ends the connection on "CLOSE".
FLOOR_REQUEST = b"tavrin\nCLOSE\n"
FLOOR_REPLY = b"nirvat"


def children_cpu():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def timed(argv, **kwargs):
    """The run's wall time, start to exit, and its CPU time (user and system): the rest of the wall
    time it waited, mostly for its server."""
    cpu, started = children_cpu(), time.monotonic()
    result = subprocess.run(argv, capture_output=True, timeout=harness.EVENT_TIMEOUT, **kwargs)
    return time.monotonic() - started, children_cpu() - cpu, result


def floor_server(work, phone_certificate):
    key, certificate = os.path.join(work, "floor-key.pem"), os.path.join(work, "floor-certificate.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
                    "-days", "2", "-subj", "/CN=floor"], check=True, capture_output=True)
    server = subprocess.Popen(
        ["openssl", "s_server", "-accept", f"127.0.0.1:{FLOOR_PORT}", "-tls1_2", "-cipher", CIPHERS, "-groups",
         GROUPS, "-sigalgs", SIGNATURE_ALGORITHMS, "-serverpref", "-no_ticket", "-no_cache", "-Verify", "1",
         "-verify_return_error", "-CAfile", phone_certificate, "-cert", certificate, "-key", key, "-rev", "-quiet"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return server


def floor_client(phone_dir):
    return ["openssl", "s_client", "-connect", f"127.0.0.1:{FLOOR_PORT}", "-tls1_2", "-cert",
            os.path.join(phone_dir, "certificate.pem"), "-key", os.path.join(phone_dir, "key.pem"), "-quiet",
            # The phone trusts the PC by its pinned certificate and loads no trust store; nor does the floor.
            "-no-CAfile", "-no-CApath", "-no-CAstore"]


def wait_for_floor(client):
    for _ in range(200):
        _, _, result = timed(client, input=FLOOR_REQUEST)
        if result.returncode == 0 and FLOOR_REPLY in result.stdout:
            return
        time.sleep(0.05)
    raise AssertionError("openssl s_server did not answer")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    phones = {"tavrin-phone": harness.program("TAVRIN_PHONE")}
    if os.environ.get("TAVRIN_PHONE_BASELINE"):
        phones["baseline tavrin-phone"] = os.environ["TAVRIN_PHONE_BASELINE"]
    with tempfile.TemporaryDirectory(prefix="tavrin-measure-") as work:
        host, phone = paired_host(work)
        server = None
        try:
            server = floor_server(work, os.path.join(phone.phone_dir, "certificate.pem"))
            client = floor_client(phone.phone_dir)
            wait_for_floor(client)

            def unlock(program):
                def run():
                    seconds, cpu, result = timed([program, "--phone-dir", phone.phone_dir, "unlock", "--host",
                                             "127.0.0.1", "--account", "CORP\\bob"], env=phone.env)
                    if result.returncode != 0:
                        raise AssertionError(f"{program} unlock failed: {result.stdout}{result.stderr}")
                    for event in ("credentials-changed", "tile", "serialization", "logon", "credentials-changed",
                                  "tile"):
                        host.expect(event)
                    return seconds, cpu
                return run

            def floor():
                seconds, cpu, result = timed(client, input=FLOOR_REQUEST)
                if result.returncode != 0 or FLOOR_REPLY not in result.stdout:
                    raise AssertionError(f"openssl s_client failed: {result.stdout}{result.stderr}")
                return seconds, cpu

            runs = [(name, unlock(program)) for name, program in phones.items()] + [("openssl s_client", floor)]
            figures = {name: [] for name, _ in runs}
            cpu_times = {name: [] for name, _ in runs}
            for turn in range(rounds):
                for name, run in runs[turn % len(runs):] + runs[:turn % len(runs)]:
                    seconds, cpu = run()
                    figures[name].append(seconds)
                    cpu_times[name].append(cpu)
            host.stop()
        finally:
            if server is not None:
                server.kill()
                server.wait()
            host.kill()

    ms = lambda seconds: f"{seconds * 1000:.2f} ms"  # noqa: E731
    print(f"{rounds} rounds, process start to exit; load average {os.getloadavg()[0]:.1f}")
    floor_p50, floor_p95 = percentile(figures["openssl s_client"], 0.5), percentile(figures["openssl s_client"], 0.95)
    for name, values in figures.items():
        p50, p95 = percentile(values, 0.5), percentile(values, 0.95)
        print(f"{name:>22}: p50 {ms(p50)}, p95 {ms(p95)}, mean {ms(statistics.mean(values))}; "
              f"to the floor p50 {p50 / floor_p50:.2f}, p95 {p95 / floor_p95:.2f}; "
              f"its own CPU time p50 {ms(percentile(cpu_times[name], 0.5))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
