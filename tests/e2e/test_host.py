"""The LogonUI stand-in on its own, with the tests' fake provider module: the call order it drives,
the events it writes and how it stops."""

import os
import stat
import signal
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PROVIDER_CLSID = "{283412E9-B393-4DDB-9C07-18DC894B0977}"
EVENT_KEYS = {
    "ready": ["event", "computerName", "dataDir", "servers", "serversProblem", "bluetoothOff", "udpOff",
              "serversOff", "settingsProblems", "computerNameProblem", "storeProblem", "faults"],
    "tile": ["event", "fields", "count", "default", "autoLogon"],
    "credentials-changed": ["event"],
    "serialization": ["event", "hresult", "response", "package", "clsid", "messageType", "domain", "user",
                      "passwordSha256", "passwordProtection", "standIns", "bytes"],
    "logon": ["event", "user", "passwordChecked"],
    "logon-failed": ["event", "user", "status", "substatus", "reportResult", "statusText", "statusIcon"],
    "command-link-clicked": ["event", "id", "hresult"],
    "shutdown": ["event", "moduleUnloaded"],
}
FIELD_KEYS = ["id", "type", "label", "state", "interactive", "value"]


def fake_host(test, data_dir, handoff="200", **kwargs):
    env = harness.clean_environment(FAKE_PROVIDER_HANDOFF_MS=handoff)
    host = harness.Host(data_dir, module=harness.program("TAVRIN_FAKE_MODULE"), env=env, **kwargs)
    test.addCleanup(host.kill)
    return host


class HostDrivesProvider(unittest.TestCase):
    def test_auto_logon_from_another_thread_then_idle_tile_on_both_screens(self):
        for scenario, message_type in (("logon", 2), ("unlock", 7)):
            with self.subTest(scenario=scenario):
                data_dir = harness.temporary_folder(self)
                host = fake_host(self, data_dir, scenario=scenario, once=True,
                                 users=["alice,display=Alice A", r"bob,online,qualified=MicrosoftAccount\bob@example.com"])
                ready, idle = host.ready()
                self.assertEqual(ready["computerName"], harness.COMPUTER_NAME)
                self.assertEqual(os.path.realpath(ready["dataDir"]), os.path.realpath(data_dir))
                self.assertEqual((idle["count"], idle["default"], idle["autoLogon"]), (1, -1, False))
                self.assertEqual([f["type"] for f in idle["fields"]],
                                 ["CPFT_TILE_IMAGE", "CPFT_LARGE_TEXT", "CPFT_SMALL_TEXT", "CPFT_PASSWORD_TEXT"])
                values = harness.field_values(idle)
                self.assertIsNone(values[0])
                self.assertEqual(values[1], "Fake")
                # The user array as the provider read it: qualified names and account providers.
                self.assertEqual(values[2], r"TESTPC\alice(local) MicrosoftAccount\bob@example.com(online)")
                # A password box is masked: its text never reaches the output.
                self.assertEqual(values[3], "*******")

                account, serialization, logon, idle_again = host.expect_logon()
                self.assertEqual((account["count"], account["default"], account["autoLogon"]), (1, 0, True))
                self.assertEqual(serialization["hresult"], "0x00000000")
                self.assertEqual(serialization["response"], "CPGSR_RETURN_CREDENTIAL_FINISHED")
                self.assertEqual(serialization["package"], 2)
                self.assertEqual(serialization["clsid"], PROVIDER_CLSID)
                self.assertEqual(serialization["messageType"], message_type)
                self.assertEqual((serialization["domain"], serialization["user"]), ("CORP", "bob"))
                self.assertEqual(serialization["passwordSha256"], harness.utf16_sha256("secret"))
                packed = bytes.fromhex(serialization["bytes"])
                self.assertEqual(struct.unpack_from("<I", packed)[0], message_type)
                self.assertEqual(logon["user"], "CORP\\bob")
                self.assertEqual(harness.field_values(idle_again)[1], "Fake")
                self.assertFalse(idle_again["autoLogon"])

                self.assertEqual(host.expect("shutdown")["event"], "shutdown")
                self.assertEqual(host.wait(), 0)
                for event in host.events:
                    self.assertEqual(list(event), EVENT_KEYS[event["event"]], event)
                for field in idle["fields"]:
                    self.assertEqual(list(field), FIELD_KEYS)
                everything = "\n".join(map(str, host.events)) + host.stderr
                for secret in ("secret", "hunter2"):
                    self.assertNotIn(secret, everything)
                    self.assertNotIn(secret.encode("utf-16-le").hex(), everything)
                # LogonUI's order after the logon, and the provider let go at the end.
                stderr = host.stderr
                self.assertLess(stderr.index("GetSerialization"), stderr.index("ReportResult 0"))
                self.assertIn("UnAdvise", stderr)
                self.assertIn("DllCanUnloadNow yes", stderr)
                self.assertNotIn("another thread", stderr)

    def test_a_signal_or_the_end_of_input_unadvises_and_exits_0(self):
        for sig, input_end in ((signal.SIGTERM, False), (signal.SIGINT, False), (None, True)):
            with self.subTest(signal=sig and sig.name, input_end=input_end):
                host = fake_host(self, harness.temporary_folder(self), handoff="never", stop_at_input_end=input_end)
                host.ready()
                self.assertEqual(host.quiet_for(0.3), [], "an open input keeps the host running")
                self.assertEqual(host.stop(sig), 0)
                self.assertEqual(host.stderr.count("UnAdvise"), 1)
                self.assertEqual(host.events[-1]["event"], "shutdown")

    def test_readable_view_shows_the_tile_and_the_logon_in_words(self):
        data_dir = harness.temporary_folder(self)
        result = subprocess.run(
            [harness.program("TAVRIN_LOGONUI"), "--data-dir", data_dir, "--computer-name", "TESTPC", "--once",
             "--module", harness.program("TAVRIN_FAKE_MODULE")],
            capture_output=True, text=True, timeout=harness.EVENT_TIMEOUT,
            env=harness.clean_environment(FAKE_PROVIDER_HANDOFF_MS="0", NO_COLOR="1"))
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout
        self.assertIn("Fake", out)
        self.assertIn("Logged on as CORP\\bob.", out)
        self.assertIn("LogonUI logs on with this tile", out)
        self.assertIn("stopped", out)
        self.assertNotIn("hunter2", out)
        self.assertNotIn("secret", out)
        # The password's length only: no part of its digest.
        self.assertIn("a password of 6 characters", out)
        self.assertNotIn(harness.utf16_sha256("secret")[:8], out)
        # Said once, in words, without a radio.
        self.assertEqual(out.count("Bluetooth is off: no radio was given"), 1)
        self.assertIn("TAVRIN_BLUETOOTH_DIR", out)


def passwords_file(test, text):
    path = os.path.join(harness.temporary_folder(test), "windows-passwords")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return path


class HostChecksWindowsPasswords(unittest.TestCase):
    """The fake module hands over CORP\\bob with the password "secret"."""

    def test_the_told_password_decides_the_logon_and_report_result_hears_it(self):
        failure = ("-1073741715 -1073741718", "0xC000006D", "0xC000006A")
        cases = [
            ("CORP\\bob=secret\n", "logon", True),
            ("corp\\BOB=secret\r\n", "logon", True),  # account names without regard to case
            ("bob=hunter2\n", "logon-failed", None),
            ("CORP\\bob=secret2\nbob=secret\n", "logon-failed", None),  # the qualified line decides
            ("CORP\\bob=Secret\n", "logon-failed", None),  # passwords with regard to case
            ("alice=anything\n", "logon", False),  # bob's password was not told: any is accepted
        ]
        for text, outcome, checked in cases:
            with self.subTest(text=text):
                host = fake_host(self, harness.temporary_folder(self), once=True,
                                 extra=["--windows-passwords", passwords_file(self, text)])
                ready, _ = host.ready()
                self.assertIn("TAVRIN_BLUETOOTH_DIR", ready["bluetoothOff"])
                host.expect("credentials-changed")
                host.expect("tile")
                serialization = host.expect("serialization")
                self.assertEqual(serialization["passwordSha256"], harness.utf16_sha256("secret"))
                result = host.expect(outcome)
                self.assertEqual(result["user"], "CORP\\bob")
                if outcome == "logon":
                    self.assertIs(result["passwordChecked"], checked)
                    reported = "ReportResult 0 0"
                else:
                    reported = "ReportResult " + failure[0]
                    self.assertEqual((result["status"], result["substatus"]), failure[1:])
                    self.assertEqual(result["reportResult"], "0x00000000")
                    self.assertEqual((result["statusText"], result["statusIcon"]),
                                     ("Fake: wrong password", "CPSI_ERROR"))
                # --once ends after the first logon tried, whichever way it went.
                host.expect("credentials-changed")
                self.assertFalse(host.expect("tile")["autoLogon"])
                host.expect("shutdown")
                self.assertEqual(host.wait(), 0)
                self.assertIn(reported, host.stderr)
                for event in host.events:
                    self.assertEqual(list(event), EVENT_KEYS[event["event"]], event)
                self.assertNotIn("hunter2", "\n".join(map(str, host.events)) + host.stderr)

    @unittest.skipUnless(os.environ.get("TAVRIN_MODULE"), "the module is not built")
    def test_the_module_s_tile_hears_a_wrong_password_from_a_phone_s_unlock(self):
        data_dir = harness.temporary_folder(self)
        passwords = passwords_file(self, "CORP\\bob=the Windows one\n")
        host = harness.Host(data_dir, once=True, extra=["--windows-passwords", passwords])
        self.addCleanup(host.kill)
        host.ready()
        phone = harness.Phone(harness.temporary_folder(self))
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password="an old one")
        phone.ok("unlock", "--account", "CORP\\bob")
        host.wait_for("serialization")
        failed = host.expect("logon-failed")
        self.assertEqual((failed["user"], failed["status"], failed["substatus"], failed["reportResult"]),
                         ("CORP\\bob", "0xC000006D", "0xC000006A", "0x00000000"))
        # The module's servers ended after the provider's release, and it could be unloaded.
        self.assertIs(host.wait_for("shutdown")["moduleUnloaded"], True)
        self.assertEqual(host.wait(), 0, host.stderr)
        self.assertNotIn("logon", [event["event"] for event in host.events])

    def test_readable_view_names_the_failure_and_reads_the_passwords_from_standard_input(self):
        result = subprocess.run(
            [harness.program("TAVRIN_LOGONUI"), "--data-dir", harness.temporary_folder(self), "--computer-name",
             "TESTPC", "--once", "--module", harness.program("TAVRIN_FAKE_MODULE"), "--windows-passwords", "-"],
            input="CORP\\bob=hunter2\n", capture_output=True, text=True, timeout=harness.EVENT_TIMEOUT,
            env=harness.clean_environment(FAKE_PROVIDER_HANDOFF_MS="0", NO_COLOR="1"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Logon failed for CORP\\bob: the Windows password is wrong (STATUS_LOGON_FAILURE 0xC000006D, "
                      "substatus STATUS_WRONG_PASSWORD 0xC000006A); told the tile through ReportResult (0x00000000).",
                      result.stdout)
        self.assertIn("The tile says: Fake: wrong password (CPSI_ERROR)", result.stdout)
        self.assertNotIn("Logged on", result.stdout)
        self.assertNotIn("hunter2", result.stdout + result.stderr)

    def test_unreadable_passwords_end_the_host_before_any_event_and_show_no_password(self):
        cases = [
            (["--windows-passwords", passwords_file(self, "bob=ok\nhunter2\n")], "line 2: expected ACCOUNT=PASSWORD"),
            (["--windows-passwords", passwords_file(self, "=hunter2\n")], "line 1: expected ACCOUNT=PASSWORD"),
            (["--windows-passwords", passwords_file(self, "bob=hunter2\nBOB=x\n")], "line 2: the account bob is given twice"),
            (["--windows-passwords", passwords_file(self, "bob=" + "x" * 70000)], "longer than 64 KiB"),
            (["--windows-passwords", "/nonexistent/passwords"], "cannot open the Windows passwords file"),
            (["--windows-passwords", "-", "--stop-at-input-end"], "both want the standard input"),
        ]
        for args, message in cases:
            with self.subTest(message=message):
                result = subprocess.run(
                    [harness.program("TAVRIN_LOGONUI"), "--json", "--data-dir", harness.temporary_folder(self),
                     "--module", harness.program("TAVRIN_FAKE_MODULE"), *args],
                    capture_output=True, text=True, timeout=harness.EVENT_TIMEOUT, env=harness.clean_environment())
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")
                self.assertIn(message, result.stderr)
                self.assertNotIn("hunter2", result.stderr)


class HostOptions(unittest.TestCase):
    def run_host(self, *args):
        return subprocess.run([harness.program("TAVRIN_LOGONUI"), "--data-dir", harness.temporary_folder(self),
                               *args], capture_output=True, text=True, timeout=harness.EVENT_TIMEOUT,
                              env=harness.clean_environment())

    def test_bad_options_and_modules_end_before_any_event(self):
        fake = harness.program("TAVRIN_FAKE_MODULE")
        cases = [
            (["--scenario", "credui", "--module", fake], "scenario"),
            (["--user", ",display=x", "--module", fake], "name"),
            (["--user", "bob,colour=red", "--module", fake], "unknown"),
            (["--module", "/nonexistent/module.so"], "cannot load"),
            (["--module", harness.program("TAVRIN_PHONE")], "cannot load"),
            (["--setting", "Pairing", "--module", fake], "NAME=VALUE"),
            (["--setting", "=Off", "--module", fake], "NAME=VALUE"),
            (["--limit", "pairing-slots=0", "--module", fake], "--limit wants NAME=N"),
            (["--limit", "registers=5", "--module", fake], "registers (1 to 4)"),
            (["--limit", "pins=1", "--module", fake], "--limit wants NAME=N"),
            (["--logon-fails", "0", "--module", fake], "--logon-fails wants"),
            (["--logon-fails", "locked", "--module", fake], "--logon-fails wants"),
            (["--logon-delay", "3601", "--module", fake], "logon-delay"),
            (["--logon-delay", "-1", "--module", fake], "logon-delay"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_host("--json", *args)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")
                self.assertIn(message, result.stderr)

    def test_click_link_clicks_the_first_tile_and_reports_the_module_s_answer(self):
        host = fake_host(self, harness.temporary_folder(self), handoff="never", extra=["--click-link", "11"])
        host.ready()
        clicked = host.expect("command-link-clicked")
        self.assertEqual((clicked["id"], clicked["hresult"]), (11, "0x80070057"), "the fake module has no links")
        self.assertEqual(host.stop(), 0)

    def test_version_names_the_program_and_its_version(self):
        result = self.run_host("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"^tavrin-logonui \d+\.\d+\.\d+\n$")

    def test_enable_logs_creates_the_switch_file(self):
        data_dir = harness.temporary_folder(self)
        host = fake_host(self, data_dir, handoff="never", extra=["--enable-logs"])
        host.ready()
        switch = os.path.join(data_dir, "Tavrin", "enable_logs.log")
        self.assertTrue(os.path.isfile(switch))
        # Made as the module makes its own: switching logs on widens nothing.
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(data_dir, "Tavrin")).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(switch).st_mode), 0o600)
        self.assertEqual(host.stop(), 0)


if __name__ == "__main__":
    unittest.main()
