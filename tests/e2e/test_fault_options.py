"""The LogonUI stand-in's fault options with the real module: each makes the PC answer a phone as a
real PC does in that case (a limit reached, a slow or failing logon, a broken store), and what the
phone then sees."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PASSWORD = "pä55 wörd"

# What a register gets from a module whose records folder is a file: a store it cannot use.
STORE_UNUSABLE_ERROR = "errorCode -2"


class FaultTest(unittest.TestCase):
    def start_host(self, *extra, **kwargs):
        host = harness.Host(harness.temporary_folder(self), extra=list(extra), **kwargs)
        self.addCleanup(host.kill)
        return host

    def phone(self):
        return harness.Phone(harness.temporary_folder(self))

    def refused(self, result, error):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(error, result.stdout)


def new_key(phone):
    """The phone's app reinstalled: the same uuid and certificate, a new key for its records."""
    with open(os.path.join(phone.phone_dir, "pcs", "default", "authKey"), "wb") as f:
        f.write(os.urandom(32))


class LimitsReached(FaultTest):
    def test_each_limit_refuses_the_step_beyond_it(self):
        # limit, the steps that use it up, the step it refuses, and the error the phone sees then.
        def pair_two(first, second):
            first.ok("pair")
            return second.run("pair")

        def register_two(first, second):
            first.ok("pair")
            first.ok("register", "--account", "CORP\\bob", password=PASSWORD)
            return first.run("register", "--account", "CORP\\carl", password=PASSWORD)

        def two_records(first, second):
            first.ok("pair")
            first.ok("register", "--account", "CORP\\bob", password=PASSWORD)
            second.ok("pair")
            return second.run("register", "--account", "CORP\\bob", password=PASSWORD)

        def two_keys(first, second):
            first.ok("pair")
            first.ok("register", "--account", "CORP\\bob", password=PASSWORD)
            new_key(first)
            return first.run("register", "--account", "CORP\\bob", password=PASSWORD)

        cases = [
            ("pairing-slots=1", pair_two, "errorCode 1102"),
            ("pairings-per-minute=1", pair_two, "errorCode 1102"),
            ("pairings-per-source=1", pair_two, "errorCode 1102"),
            ("accounts-per-key=1", register_two, "errorCode 1301"),
            ("registers=1", register_two, "errorCode 1301"),
            ("records=1", two_records, "errorCode 1301"),
            ("record-keys-per-phone=1", two_keys, "errorCode 1301"),
        ]
        for limit, steps, error in cases:
            with self.subTest(limit=limit):
                host = self.start_host("--limit", limit)
                ready, _ = host.ready()
                name, value = limit.split("=")
                self.assertEqual(ready["faults"]["limits"], {name: int(value)})
                self.refused(steps(self.phone(), self.phone()), error)
                self.assertEqual(host.stop(), 0)

    def test_without_the_limit_the_same_steps_go_through(self):
        host = self.start_host()
        ready, _ = host.ready()
        self.assertEqual(ready["faults"], {"logonDelaySeconds": None, "logonFails": None, "storeUnusable": None,
                                           "limits": None})
        first, second = self.phone(), self.phone()
        first.ok("pair")
        second.ok("pair")
        first.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        first.ok("register", "--account", "CORP\\carl", password=PASSWORD)
        second.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        new_key(first)
        first.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        self.assertEqual(host.stop(), 0)

    def test_an_unlock_beyond_the_phone_s_burst_is_refused_after_the_first_logged_on(self):
        host = self.start_host("--limit", "unlocks=1")
        host.ready()
        phone = self.phone()
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        phone.ok("unlock", "--account", "CORP\\bob")
        # Logged on and reported: the one place for an unlock is free again, only the rate refuses.
        host.wait_for("logon")
        self.refused(phone.run("unlock", "--account", "CORP\\bob"), "errorCode 1301")
        self.assertEqual(host.stop(), 0)


class SlowLogon(FaultTest):
    # The logon's wait starts as the serialization event is written; the other phone's unlock starts
    # after that event and gives up within its own 10 s time-out, so its answer always comes while
    # the logon is under way.
    DELAY = 15

    def test_an_unlock_during_a_slow_logon_is_refused_and_the_next_after_it_goes_through(self):
        host = self.start_host("--logon-delay", str(self.DELAY))
        ready, _ = host.ready()
        self.assertEqual(ready["faults"]["logonDelaySeconds"], self.DELAY)
        phone, other = self.phone(), self.phone()
        for p in (phone, other):
            p.ok("pair")
            p.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        phone.ok("unlock", "--account", "CORP\\bob")
        host.wait_for("serialization")
        # The logon is under way: another phone's unlock finds the one place taken, as on a real PC.
        self.refused(other.run("unlock", "--account", "CORP\\bob"), "errorCode 1301")
        self.assertEqual(host.wait_for("logon", timeout=self.DELAY + harness.EVENT_TIMEOUT)["user"], "CORP\\bob")
        other.ok("unlock", "--account", "CORP\\bob")
        host.wait_for("logon", timeout=self.DELAY + harness.EVENT_TIMEOUT)
        self.assertEqual(host.stop(), 0)

    def test_a_stop_or_the_end_of_input_ends_a_slow_logon_at_once(self):
        # An hour's logon: a host that waited it out would miss the stop's deadline.
        for input_end in (False, True):
            with self.subTest(input_end=input_end):
                host = self.start_host("--logon-delay", "3600", stop_at_input_end=input_end)
                host.ready()
                phone = self.phone()
                phone.ok("pair")
                phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
                phone.ok("unlock", "--account", "CORP\\bob")
                host.wait_for("serialization")
                self.assertEqual(host.stop(), 0)
                self.assertNotIn("logon", [event["event"] for event in host.events])


class FailingLogon(FaultTest):
    def test_every_logon_fails_with_the_chosen_status(self):
        cases = [
            ("wrong-password", "0xC000006D", "0xC000006A"),
            ("account-locked", "0xC0000234", "0x00000000"),
            ("account-disabled", "0xC000006E", "0xC0000072"),
            ("password-expired", "0xC000006E", "0xC0000071"),
            ("c000015b", "0xC000015B", "0x00000000"),  # STATUS_LOGON_TYPE_NOT_GRANTED, given in hex
            ("0xC000006E/0xC000006F", "0xC000006E", "0xC000006F"),  # STATUS_INVALID_LOGON_HOURS
        ]
        for option, status, substatus in cases:
            with self.subTest(option=option):
                host = self.start_host("--logon-fails", option)
                ready, _ = host.ready()
                self.assertEqual(ready["faults"]["logonFails"], {"status": status, "substatus": substatus})
                phone = self.phone()
                phone.ok("pair")
                phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
                # The phone's unlock was handed over: its answer comes before the logon is tried.
                phone.ok("unlock", "--account", "CORP\\bob")
                failed = host.wait_for("logon-failed")
                self.assertEqual((failed["user"], failed["status"], failed["substatus"], failed["reportResult"]),
                                 ("CORP\\bob", status, substatus, "0x00000000"))
                self.assertEqual(host.stop(), 0)
                self.assertNotIn("logon", [event["event"] for event in host.events])


class UnusableStore(FaultTest):
    def test_the_records_folder_becomes_a_file_and_the_host_says_so(self):
        data_dir = harness.temporary_folder(self)
        records = os.path.join(data_dir, "Tavrin Credentials")
        # Missing, or an empty folder (a module that ran and kept nothing): both become the file.
        for before in ("missing", "empty folder"):
            with self.subTest(before=before):
                if before == "empty folder":
                    os.remove(records)
                    os.mkdir(records)
                host = harness.Host(data_dir, extra=["--store-unusable"])
                self.addCleanup(host.kill)
                ready, _ = host.ready()
                self.assertTrue(os.path.isfile(records))
                self.assertEqual(os.path.realpath(ready["faults"]["storeUnusable"]), os.path.realpath(records))
                phone = self.phone()
                phone.ok("pair")
                self.refused(phone.run("register", "--account", "CORP\\bob", password=PASSWORD),
                             STORE_UNUSABLE_ERROR)
                self.assertEqual(host.stop(), 0)
                self.assertTrue(os.path.isfile(records))

    def test_a_records_folder_that_holds_records_is_left_alone(self):
        data_dir = harness.temporary_folder(self)
        host = harness.Host(data_dir)
        self.addCleanup(host.kill)
        host.ready()
        phone = self.phone()
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        self.assertEqual(host.stop(), 0)
        records = os.path.join(data_dir, "Tavrin Credentials")
        before = sorted(os.listdir(records))

        refused = harness.Host(data_dir, extra=["--store-unusable"])
        self.addCleanup(refused.kill)
        self.assertNotEqual(refused.wait(), 0)
        self.assertIn("will not delete the records", refused.stderr)
        self.assertEqual(sorted(os.listdir(records)), before)


class HostTexts(FaultTest):
    def test_an_emoji_in_the_account_and_password_is_shown_as_itself(self):
        account, password = "b\U0001F600b", "p\U0001F511ss"
        host = self.start_host()
        host.ready()
        phone = self.phone()
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\" + account, password=password)
        phone.ok("unlock", "--account", "CORP\\" + account)
        serialization = host.wait_for("serialization")
        self.assertEqual((serialization["domain"], serialization["user"]), ("CORP", account))
        # The SHA-256 of the password's UTF-16LE bytes, surrogate pair and all.
        self.assertEqual(serialization["passwordSha256"], harness.utf16_sha256(password))
        self.assertIn(account.encode("utf-16-le").hex(), serialization["bytes"])
        self.assertEqual(host.wait_for("logon")["user"], "CORP\\" + account)
        self.assertEqual(host.stop(), 0)


if __name__ == "__main__":
    unittest.main()
