"""What the module writes to the Windows Event Log, as the native stand-in keeps it and the host
shows it (windows-event): the events of a pairing, an unlock and the failed logon after it, with
their data as separate strings and never a password, and the bound on a flood of refused pairings."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import sample_phone  # noqa: E402

PHONE_PASSWORD = "the phone's old one"
WINDOWS_PASSWORD = "the Windows one"

PHONE_PAIRED, PAIRING_REFUSED = 1000, 1001
UNLOCK_HANDED_OVER, LOGON_FAILED, BACK_OFF_STARTED = 1100, 1102, 1103
SERVERS_STARTED, EVENTS_LEFT_OUT = 1400, 1900
BURST = 10  # EventBudgetLimits' burst: then one event a second


def refused_pairing(sock):
    """One pairing '1' whose certificate is no PEM at all: refused, and the connection stays open."""
    sock.sendall(sample_phone.encode([(b"command", b"1"), (b"uuid", sample_phone.UUID),
                                      (b"certificate", b"not a certificate")]))
    return sample_phone.error_code(sample_phone.read_message(sock)[1])


class WindowsEvents(unittest.TestCase):
    def test_pairing_unlock_failed_logon_and_a_bounded_flood(self):
        data_dir = harness.temporary_folder(self)
        passwords = os.path.join(harness.temporary_folder(self), "windows-passwords")
        with open(passwords, "w") as f:
            f.write(f"CORP\\bob={WINDOWS_PASSWORD}\n")
        host = harness.Host(data_dir, extra=["--windows-passwords", passwords])
        self.addCleanup(host.kill)
        host.ready()
        self.assertEqual(host.wait_for_windows_event(SERVERS_STARTED)["type"], "information")

        phone_dir = harness.temporary_folder(self)
        phone = harness.Phone(phone_dir)
        phone.ok("pair")
        paired = host.wait_for_windows_event(PHONE_PAIRED)
        self.assertEqual(paired["type"], "information")
        uuid, fingerprint, peer = paired["strings"]
        self.assertEqual(uuid, phone.uuid())
        self.assertEqual(fingerprint.upper(),
                         harness.certificate_sha1_text(os.path.join(phone_dir, "certificate.pem")))
        self.assertTrue(peer.startswith("127.0.0.1"), peer)

        phone.ok("register", "--account", "CORP\\bob", password=PHONE_PASSWORD)
        phone.ok("unlock", "--account", "CORP\\bob")
        handed = host.wait_for_windows_event(UNLOCK_HANDED_OVER)
        self.assertEqual((handed["type"], handed["strings"][:2]), ("information", [uuid, "CORP\\bob"]))
        self.assertTrue(handed["strings"][2].startswith("127.0.0.1"), handed)
        failed = host.wait_for_windows_event(LOGON_FAILED)
        # The logon's account as its back-off keys it: folded to lower case, as Windows compares names.
        self.assertEqual((failed["type"], failed["strings"]), ("warning", ["corp\\bob", uuid, "0xC000006D"]))
        back_off = host.wait_for_windows_event(BACK_OFF_STARTED)
        self.assertEqual(back_off["strings"][0], "corp\\bob")
        self.assertGreater(int(back_off["strings"][1]), 0)

        # A flood: far more refused pairings than the burst, as fast as the PC answers them.
        flood = 6 * BURST
        written = left_out = 0

        def take(event):
            nonlocal written, left_out
            if event["id"] == PAIRING_REFUSED:
                self.assertEqual((event["type"], event["strings"][0]),
                                 ("warning", "the certificate is not one PEM certificate"))
                written += 1
            elif event["id"] == EVENTS_LEFT_OUT:
                self.assertEqual(event["type"], "warning")
                left_out += int(event["strings"][0])

        sock = sample_phone.connect()
        self.addCleanup(sock.close)
        started = time.monotonic()
        for _ in range(flood):
            self.assertNotEqual(refused_pairing(sock), 0)
        sent = flood
        # Then one refusal at a time until every refusal is accounted for: one the budget lets
        # through writes, before it, the one event that says how many it left out.
        deadline = time.monotonic() + harness.EVENT_TIMEOUT
        while written + left_out < sent and time.monotonic() < deadline:
            while (event := host.next_windows_event(0.2)) is not None:
                take(event)
            if written + left_out < sent:
                self.assertNotEqual(refused_pairing(sock), 0)
                sent += 1
        elapsed = time.monotonic() - started
        self.assertEqual(written + left_out, sent, host.windows_events)
        self.assertGreater(left_out, 0)
        # What was written stays within the burst and one a second over the time it all took.
        self.assertLessEqual(written, BURST + int(elapsed) + 1)
        host.stop()
        for event in host.windows_events:
            self.assertEqual(list(event), ["event", "id", "type", "strings"], event)
        everything = "\n".join(map(str, host.windows_events))
        for secret in (PHONE_PASSWORD, WINDOWS_PASSWORD):
            self.assertNotIn(secret, everything)


if __name__ == "__main__":
    unittest.main()
