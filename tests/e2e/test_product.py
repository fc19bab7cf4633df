"""The whole product on one machine: the module loaded by the LogonUI stand-in, and the phone client
pairing, registering accounts and unlocking, over TCP + TLS and over the Bluetooth stand-in."""

import os
import stat
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PASSWORD = "pä55 wörd"  # not ASCII: the phone sends UTF-16LE, the serialization must carry the same
ONLINE_USER = r"dave,online,qualified=MicrosoftAccount\dave@example.com"


def idle_fingerprint(tile):
    """The module certificate's fingerprint as the idle tile shows it on its two lines."""
    values = harness.field_values(tile)
    prefix = "Certificate SHA: "
    assert values[8].startswith(prefix), values[8]
    return (values[8][len(prefix):] + values[9]).upper()


class ProductTest(unittest.TestCase):
    def start_host(self, data_dir, **kwargs):
        host = harness.Host(data_dir, **kwargs)
        self.addCleanup(host.kill)
        return host

    def assert_idle(self, tile):
        values = harness.field_values(tile)
        self.assertEqual((tile["count"], tile["default"], tile["autoLogon"]), (1, -1, False))
        self.assertEqual(len(tile["fields"]), 15)
        self.assertEqual(values[2], "Tavrin")
        self.assertEqual(values[7], "The module is active!")
        self.assertEqual(values[11], "Check for updates")
        # Pairing at the PC's link and status stay hidden and empty under the default setting.
        self.assertEqual(tile["fields"][5]["state"], "CPFS_HIDDEN")
        self.assertEqual(values[10], "")

    def assert_logon(self, host, domain, user, message_type):
        account_tile, serialization, logon, idle = host.expect_logon()
        self.assertEqual((account_tile["count"], account_tile["default"], account_tile["autoLogon"]), (1, 0, True))
        self.assertEqual(serialization["hresult"], "0x00000000")
        self.assertEqual(serialization["response"], "CPGSR_RETURN_CREDENTIAL_FINISHED")
        self.assertEqual(serialization["clsid"], "{283412E9-B393-4DDB-9C07-18DC894B0977}")
        self.assertEqual(serialization["messageType"], message_type)
        self.assertEqual((serialization["domain"], serialization["user"]), (domain, user))
        self.assertEqual(serialization["passwordSha256"], harness.utf16_sha256(PASSWORD))
        self.assertEqual(logon["user"], f"{domain}\\{user}")
        self.assert_idle(idle)
        return account_tile

    def assert_no_logon(self, host, seconds=1.0):
        events = [e["event"] for e in host.quiet_for(seconds)]
        self.assertEqual(events, [], "no hand-off reaches LogonUI")


class UnlockOverTls(ProductTest):
    def test_pair_register_unlock_on_both_screens(self):
        # Accounts and the Windows users they meet: a domain account, a local user of the array, an
        # account no user matches, and an online user (packed credentials instead of a logon).
        cases = [
            ("CORP\\bob", ("CORP", "bob"), "Sample Credential"),
            ("alice", ("TESTPC", "alice"), "Tavrin"),
            ("carol", ("TESTPC", "carol"), "Sample Credential"),
            ("dave", ("MicrosoftAccount", "dave@example.com"), "Tavrin"),
        ]
        for scenario, message_type in (("logon", 2), ("unlock", 7)):
            with self.subTest(scenario=scenario):
                data_dir = harness.temporary_folder(self)
                phone = harness.Phone(harness.temporary_folder(self))
                with harness.Host(data_dir, scenario=scenario, users=["alice", ONLINE_USER]) as host:
                    self.unlock_every_account(host, phone, data_dir, cases, message_type)

    def unlock_every_account(self, host, phone, data_dir, cases, message_type):
        _, idle = host.ready()
        self.assert_idle(idle)

        phone.ok("pair")
        # TLS trusts exactly the certificate pinned at pairing, which is the one on the tile.
        pinned = phone.pc_certificate()
        with open(pinned) as a, open(os.path.join(data_dir, "Tavrin", "certificate.pem")) as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(idle_fingerprint(idle), harness.certificate_sha1_text(pinned))
        self.assertIn("errorCode 1301", phone.run("check").stdout, "no record before the first account")

        for account, _, _ in cases:
            phone.ok("register", "--account", account, password=PASSWORD)
        phone.ok("check")
        for account, (domain, user), title in cases:
            phone.ok("unlock", "--account", account)
            expected_type = None if domain == "MicrosoftAccount" else message_type
            tile = self.assert_logon(host, domain, user, expected_type)
            self.assertEqual(harness.field_values(tile)[1], title)
        self.assertEqual(host.stop(), 0)


class UnlockOverBluetooth(ProductTest):
    def test_pair_register_unlock_through_the_radio_on_both_screens(self):
        for scenario, message_type in (("logon", 2), ("unlock", 7)):
            with self.subTest(scenario=scenario):
                radio = harness.temporary_folder(self)
                env = harness.clean_environment(TAVRIN_BLUETOOTH_DIR=radio)
                with harness.Host(harness.temporary_folder(self), scenario=scenario, env=env) as host:
                    host.ready()
                    self.assertTrue(any(name.startswith("service-") for name in os.listdir(radio)))
                    phone = harness.Phone(harness.temporary_folder(self), bluetooth_dir=radio)
                    phone.ok("pair")
                    phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
                    phone.ok("unlock", "--account", "CORP\\bob")
                    self.assert_logon(host, "CORP", "bob", message_type)
                    self.assertEqual(host.stop(), 0)
                self.assertFalse(any(name.startswith("service-") for name in os.listdir(radio)),
                                 "the service record is withdrawn when the servers stop")


class ServersNotAllUp(ProductTest):
    """The host shows the tile whatever the module's servers do, and says what listens and why not."""

    def test_a_port_another_program_holds_is_named_with_that_program(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", 4009))
        holder.listen(1)
        host = self.start_host(harness.temporary_folder(self))
        started = time.monotonic()
        ready, tile = host.ready()
        self.assertLess(time.monotonic() - started, 15, "reported as soon as known")
        self.assertEqual(ready["servers"]["tcp"], False)
        self.assertEqual(ready["servers"]["udp"], True)
        self.assertIn(f"TCP port 4009 is taken by process {os.getpid()}", ready["serversProblem"])
        self.assert_idle(tile)
        self.assertEqual(host.stop(), 0)

    def test_a_damaged_identity_shows_the_tile_with_its_error_and_points_to_the_log(self):
        data_dir = harness.temporary_folder(self)
        folder = os.path.join(data_dir, "Tavrin")
        os.makedirs(folder)
        for name, text in (("certificate.pem", "not a certificate"), ("privKey.pem", "x"),
                           ("privKeyPass.crypt", "x")):
            with open(os.path.join(folder, name), "w") as out:
                out.write(text)
        host = self.start_host(data_dir)
        ready, tile = host.ready()
        self.assertEqual((ready["servers"]["tcp"], ready["servers"]["udp"]), (False, True))
        self.assertIn("the module's servers did not start; see its log", ready["serversProblem"])
        self.assertIn("--enable-logs", ready["serversProblem"])
        self.assertIn("Certificate SHA: Error: Could not load communication certificate!",
                      harness.field_values(tile).values())
        self.assertEqual(host.stop(), 0)

    def test_servers_that_all_listen_report_no_problem(self):
        host = self.start_host(harness.temporary_folder(self))
        ready, _ = host.ready()
        self.assertEqual((ready["servers"]["tcp"], ready["servers"]["udp"]), (True, True))
        self.assertIsNone(ready["serversProblem"])
        self.assertEqual(host.stop(), 0)


def break_folder(kind, folder):
    """Breaks the credential folder one way; returns how to mend it."""
    aside = folder + ".aside"
    if kind == "a file in its place":
        os.rename(folder, aside)
        with open(folder, "w") as out:
            out.write("not a folder")
    elif kind == "a link to nothing":
        os.rename(folder, aside)
        os.symlink(folder + ".gone", folder)
    elif kind == "the id file a folder":
        os.rename(os.path.join(folder, "id"), os.path.join(folder, "id.aside"))
        os.mkdir(os.path.join(folder, "id"))
        return lambda: (os.rmdir(os.path.join(folder, "id")),
                        os.rename(os.path.join(folder, "id.aside"), os.path.join(folder, "id")))
    return lambda: (os.remove(folder), os.rename(aside, folder))


class BrokenStore(ProductTest):
    """A credential folder that cannot be used: every account command gets -2 and the host's
    readiness says why; the records come back once the folder is mended."""

    CAUSES = {
        "a file in its place": "is not a folder that can be listed",
        "a link to nothing": "is missing, or a link to nothing",
        "the id file a folder": "id cannot be read or made",
        "a read-only mount": "no file can be made in the records folder",
    }

    def registered_phone(self, data_dir):
        phone = harness.Phone(harness.temporary_folder(self))
        with self.start_host(data_dir) as host:
            ready, _ = host.ready()
            self.assertIsNone(ready["storeProblem"])
            phone.ok("pair")
            phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
            self.assertEqual(host.stop(), 0)
        return phone

    def assert_no_store(self, phone):
        result = phone.run("check")
        self.assertIn("errorCode -2", result.stdout, result.stdout + result.stderr)

    def assert_ready_names(self, ready, kind, data_dir):
        self.assertEqual((ready["servers"]["tcp"], ready["servers"]["udp"]), (True, True))
        self.assertIsNone(ready["serversProblem"])
        self.assertIn(self.CAUSES[kind], ready["storeProblem"])
        self.assertIn(os.path.join(data_dir, "Tavrin Credentials"), ready["storeProblem"])

    def test_broken_before_the_start(self):
        for kind in ("a file in its place", "a link to nothing", "the id file a folder"):
            with self.subTest(kind=kind):
                data_dir = harness.temporary_folder(self)
                phone = self.registered_phone(data_dir)
                mend = break_folder(kind, os.path.join(data_dir, "Tavrin Credentials"))
                with self.start_host(data_dir) as host:
                    ready, _ = host.ready()
                    self.assert_ready_names(ready, kind, data_dir)
                    phone.ok("pair")
                    self.assert_no_store(phone)
                    self.assertEqual(host.stop(), 0)
                mend()
                with self.start_host(data_dir) as host:
                    ready, _ = host.ready()
                    self.assertIsNone(ready["storeProblem"])
                    phone.ok("check")
                    self.assertEqual(host.stop(), 0)

    def test_broken_while_the_host_runs(self):
        data_dir = harness.temporary_folder(self)
        phone = self.registered_phone(data_dir)
        with self.start_host(data_dir) as host:
            host.ready()
            mend = break_folder("a file in its place", os.path.join(data_dir, "Tavrin Credentials"))
            self.assert_no_store(phone)
            mend()
            phone.ok("check")
            self.assertEqual(host.stop(), 0)

    def test_a_read_only_mount(self):
        # The folder mounted on itself read-only in a mount namespace of the host's own.
        if subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace here")
        data_dir = harness.temporary_folder(self)
        phone = self.registered_phone(data_dir)
        folder = os.path.join(data_dir, "Tavrin Credentials")
        with open(os.path.join(folder, "id")) as f:
            computer_id = f.read()
        read_only = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                     'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && shift && exec "$@"', folder,
                     "--"]
        if os.geteuid() != 0:
            read_only[1:2] = ["-rm"]
        with self.start_host(data_dir, wrapper=read_only) as host:
            ready, _ = host.ready()
            self.assert_ready_names(ready, "a read-only mount", data_dir)
            self.assert_no_store(phone)
            result = harness.Phone(harness.temporary_folder(self)).run("discover", "--host", "127.0.0.1",
                                                                       "--timeout", "1")
            self.assertIn(f"compID {computer_id}\t", result.stdout, "the identifier still reads")
            self.assertEqual(host.stop(), 0)
        with self.start_host(data_dir) as host:
            ready, _ = host.ready()
            self.assertIsNone(ready["storeProblem"])
            phone.ok("check")
            self.assertEqual(host.stop(), 0)


class DataFolderRights(ProductTest):
    def test_logging_switched_on_at_the_first_start_keeps_the_identity_the_owner_s_only(self):
        data_dir = harness.temporary_folder(self)
        host = self.start_host(data_dir, extra=["--enable-logs"])
        host.ready()
        folder = os.path.join(data_dir, "Tavrin")
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        for name in ("certificate.pem", "privKey.pem", "privKeyPass.crypt", "enable_logs.log"):
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode), 0o600, name)
        self.assertEqual(host.stop(), 0)


class Discovery(ProductTest):
    def test_discover_answers_with_name_and_computer_id(self):
        data_dir = harness.temporary_folder(self)
        host = self.start_host(data_dir)
        host.ready()
        result = harness.Phone(harness.temporary_folder(self)).run("discover", "--host", "127.0.0.1",
                                                                   "--timeout", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(data_dir, "Tavrin Credentials", "id")) as f:
            computer_id = f.read()
        self.assertRegex(computer_id, r"^\d{6}$")
        lines = result.stdout.splitlines()
        self.assertGreaterEqual(len(lines), 1)
        for line in lines:
            self.assertTrue(line.startswith(f"compName TESTPC\tcompID {computer_id}\t"), line)
        self.assertEqual(host.stop(), 0)

    def test_a_name_outside_the_code_page_goes_out_replaced_and_the_host_says_so(self):
        # The stand-in's ANSI code page is ISO 8859-1: what it cannot hold becomes "?".
        for name, sent in (("PC-ÜNÏ-Łódź", "PC-ÜNÏ-?ód?"), ("PC-Ł", "PC-?")):
            with self.subTest(name=name):
                radio = harness.temporary_folder(self)
                env = harness.clean_environment(TAVRIN_BLUETOOTH_DIR=radio)
                host = self.start_host(harness.temporary_folder(self), env=env, computer_name=name)
                ready, _ = host.ready()
                self.assertEqual(ready["servers"], {"tcp": True, "udp": True, "bluetooth": True})
                self.assertIsNone(ready["serversProblem"])
                self.assertIn(f"the computer name {name} has characters the ANSI code page (28591) cannot hold",
                              ready["computerNameProblem"])
                self.assertIn(f"send it as {sent}", ready["computerNameProblem"])
                result = subprocess.run([harness.program("TAVRIN_PHONE"), "--phone-dir", harness.temporary_folder(self),
                                         "discover", "--host", "127.0.0.1", "--timeout", "1"],
                                        capture_output=True, timeout=harness.EVENT_TIMEOUT, env=harness.clean_environment())
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(b"compName " + sent.encode("latin-1") + b"\tcompID "),
                                result.stdout)
                harness.Phone(harness.temporary_folder(self), bluetooth_dir=radio).ok("pair")
                self.assertEqual(host.stop(), 0)


class ReachSettings(ProductTest):
    """The module's settings decide who reaches it; the host makes loopback allowed unless told not to."""

    def test_without_loopback_the_phone_s_pairing_gets_no_reply(self):
        host = self.start_host(harness.temporary_folder(self), extra=["--no-loopback"])
        ready, _ = host.ready()
        self.assertEqual((ready["servers"]["tcp"], ready["servers"]["udp"]), (True, True))
        result = harness.Phone(harness.temporary_folder(self)).run("pair", "--timeout", "5")
        self.assertEqual(result.returncode, 2, "closed without a reply:\n" + result.stdout + result.stderr)
        self.assertNotIn("errorCode", result.stdout)
        self.assertEqual(host.stop(), 0)

    def test_the_host_adds_allow_loopback_and_keeps_the_administrator_s_lines(self):
        data_dir = harness.temporary_folder(self)
        folder = os.path.join(data_dir, "Tavrin")
        os.makedirs(folder)
        settings = os.path.join(folder, "settings.ini")
        with open(settings, "w") as out:
            out.write("# the administrator's\nPairing=Open")
        host = self.start_host(data_dir)
        ready, _ = host.ready()
        self.assertIsNone(ready["settingsProblems"])
        with open(settings) as f:
            self.assertEqual(f.read(), "# the administrator's\nPairing=Open\nAllowLoopback=1\n")
        harness.Phone(harness.temporary_folder(self)).ok("pair")
        self.assertEqual(host.stop(), 0)

    def test_a_wrong_value_is_reported_and_its_default_holds(self):
        data_dir = harness.temporary_folder(self)
        folder = os.path.join(data_dir, "Tavrin")
        os.makedirs(folder)
        with open(os.path.join(folder, "settings.ini"), "w") as out:
            out.write("AllowedNetworks=10.0.0.0/33\nDiscovery=Off\nBluetooth=Off\n")
        radio = harness.temporary_folder(self)
        host = self.start_host(data_dir, env=harness.clean_environment(TAVRIN_BLUETOOTH_DIR=radio))
        ready, _ = host.ready()
        problems = ready["settingsProblems"]
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("AllowedNetworks", problems[0])
        self.assertIn('"10.0.0.0/33"', problems[0])
        self.assertIsNone(ready["serversProblem"], "the servers switched off are not missing")
        self.assertEqual(ready["servers"], {"tcp": True, "udp": False, "bluetooth": None})
        self.assertIn("Discovery is Off", ready["udpOff"])
        self.assertIn("Bluetooth is Off", ready["bluetoothOff"])
        self.assertEqual(os.listdir(radio), [], "no Bluetooth server")
        # The default (every network) holds: the phone on loopback pairs.
        harness.Phone(harness.temporary_folder(self)).ok("pair")
        self.assertEqual(host.stop(), 0)

    def test_the_logging_setting_writes_the_log_without_the_switch_file_until_it_is_off(self):
        data_dir = harness.temporary_folder(self)
        logs = os.path.join(data_dir, "Tavrin", "logs")

        def main_log():
            names = [n for n in os.listdir(logs) if n.startswith("log_main_")] if os.path.isdir(logs) else []
            text = ""
            for name in names:
                with open(os.path.join(logs, name)) as f:
                    text += f.read()
            return text

        with harness.Host(data_dir, extra=["--setting", "Logging=1"]) as host:
            host.ready()
            harness.Phone(harness.temporary_folder(self)).ok("pair")
            self.assertEqual(host.stop(), 0)
        written = main_log()
        self.assertIn("Provider started!", written)
        self.assertFalse(os.path.exists(os.path.join(data_dir, "Tavrin", "enable_logs.log")))

        with harness.Host(data_dir, extra=["--setting", "Logging=0"]) as host:
            host.ready()
            harness.Phone(harness.temporary_folder(self)).ok("pair")
            self.assertEqual(host.stop(), 0)
        self.assertEqual(main_log(), written, "off, and no switch file: nothing more")

    # Wine runs every process in one session, the console's, so only the Linux stand-in can play a
    # LogonUI of another session; on Windows ProcessIdToSessionId and WTSGetActiveConsoleSessionId decide.
    @unittest.skipIf(harness.emulator(), "Wine has one session only")
    def test_outside_the_console_session_no_server_starts(self):
        data_dir = harness.temporary_folder(self)
        radio = harness.temporary_folder(self)
        host = self.start_host(data_dir, env=harness.clean_environment(TAVRIN_BLUETOOTH_DIR=radio,
                                                                       TAVRIN_TEST_OUTSIDE_CONSOLE_SESSION="1"))
        ready, tile = host.ready()
        self.assertIsNone(ready["serversProblem"], "no server is missing: none may run here")
        self.assertIn("console session", ready["serversOff"])
        self.assertEqual(ready["servers"], {"tcp": False, "udp": False, "bluetooth": None})
        self.assertEqual(os.listdir(radio), [], "no Bluetooth server")
        self.assert_idle(tile)
        self.assertNotEqual(harness.Phone(harness.temporary_folder(self)).run("pair").returncode, 0,
                            "nothing listens on TCP port 4009")
        self.assertEqual(host.stop(), 0)


class Unpair(ProductTest):
    def test_unpair_deletes_the_pairing_and_the_record(self):
        data_dir = harness.temporary_folder(self)
        phone_dir = harness.temporary_folder(self)
        host = self.start_host(data_dir)
        host.ready()
        phone = harness.Phone(phone_dir)
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        with open(os.path.join(phone_dir, "uuid")) as f:
            uuid = f.read()
        credentials = os.path.join(data_dir, "Tavrin Credentials")
        self.assertTrue(any(name.endswith(".crypt") for name in os.listdir(credentials)))
        self.assertTrue(os.path.isdir(os.path.join(data_dir, "Tavrin", "devices", uuid)))

        phone.ok("unpair")
        self.assertFalse(any(".crypt" in name or name.endswith("_IV") for name in os.listdir(credentials)))
        self.assertFalse(os.path.exists(os.path.join(data_dir, "Tavrin", "devices", uuid)))
        self.assertFalse(os.path.exists(phone.pc_certificate()), "the phone forgets the PC too")
        self.assertNotEqual(phone.run("unlock", "--account", "CORP\\bob").returncode, 0)

        # Paired again, the phone has a new key and the PC no record for it.
        phone.ok("pair")
        result = phone.run("unlock", "--account", "CORP\\bob")
        self.assertIn("errorCode 1301", result.stdout)
        self.assertEqual(result.returncode, 1)
        self.assert_no_logon(host)
        self.assertEqual(host.stop(), 0)


class Restart(ProductTest):
    def test_a_restarted_host_keeps_identity_computer_id_pairing_and_records(self):
        data_dir = harness.temporary_folder(self)
        phone = harness.Phone(harness.temporary_folder(self))
        first = self.start_host(data_dir)
        _, idle = first.ready()
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        with open(os.path.join(data_dir, "Tavrin Credentials", "id")) as f:
            computer_id = f.read()
        self.assertEqual(first.stop(signal.SIGINT), 0)

        second = self.start_host(data_dir)
        _, idle_again = second.ready()
        self.assertEqual(idle_fingerprint(idle_again), idle_fingerprint(idle), "the same TLS identity")
        discovered = phone.run("discover", "--host", "127.0.0.1", "--timeout", "1").stdout
        self.assertIn(f"compID {computer_id}\t", discovered)
        phone.ok("check")
        phone.ok("unlock", "--account", "CORP\\bob")
        self.assert_logon(second, "CORP", "bob", 2)
        self.assertEqual(second.stop(), 0)


class PairingAtThePc(ProductTest):
    def test_a_phone_pairs_only_after_pair_a_phone_on_the_tile_and_one_per_click(self):
        data_dir = harness.temporary_folder(self)
        phone = harness.Phone(harness.temporary_folder(self))
        stranger = harness.Phone(harness.temporary_folder(self))
        settings = os.path.join(data_dir, "Tavrin", "settings.ini")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            f.write("# set by an administrator\nDiscovery=On\npairing=Off\n")
        at_the_pc = ["--setting", "Pairing=AtThePc"]

        with harness.Host(data_dir, extra=at_the_pc + ["--enable-logs"]) as host:
            _, idle = host.ready()
            values = harness.field_values(idle)
            self.assertEqual((idle["fields"][5]["state"], values[5]), ("CPFS_DISPLAY_IN_SELECTED_TILE", "Pair a phone"))
            self.assertEqual(values[10], "", "not open before the click")
            refused = phone.run("pair")
            self.assertEqual(refused.returncode, 1)
            self.assertIn("errorCode 1102", refused.stdout)
            self.assertEqual(host.stop(), 0)
        with open(settings) as f:
            self.assertEqual(f.read().splitlines(),
                             ["# set by an administrator", "Discovery=On", "Pairing=AtThePc", "AllowLoopback=1"])
        logs = os.path.join(data_dir, "Tavrin", "logs")
        main_log = ""
        for name in (n for n in os.listdir(logs) if n.startswith("log_main_")):
            with open(os.path.join(logs, name)) as f:
                main_log += f.read()
        self.assertIn("New pairing refused: pairing is not open at the PC", main_log)

        # Started again, and the user clicks "Pair a phone".
        with harness.Host(data_dir, extra=at_the_pc + ["--click-link", "5"]) as host:
            host.ready()
            clicked = host.expect("command-link-clicked")
            self.assertEqual((clicked["id"], clicked["hresult"]), (5, "0x00000000"))
            host.expect("credentials-changed")
            opened = host.expect("tile")
            status = harness.field_values(opened)[10]
            self.assertRegex(status, r"^Pairing a phone is open until \d\d:\d\d:\d\d\. ")
            phone.ok("pair")
            # The phone showed the fingerprint it was sent; the tile shows the one it must match.
            self.assertEqual(idle_fingerprint(opened), harness.certificate_sha1_text(phone.pc_certificate()))
            host.expect("credentials-changed")
            self.assertEqual(harness.field_values(host.expect("tile"))[10], "", "the pairing closed it")
            refused = stranger.run("pair")
            self.assertIn("errorCode 1102", refused.stdout, "one phone per click")
            phone.ok("pair")
            self.assertEqual(host.stop(), 0)


class Refusals(ProductTest):
    def test_a_change_onto_a_registered_name_is_refused_and_each_name_keeps_its_password(self):
        data_dir = harness.temporary_folder(self)
        host = self.start_host(data_dir)
        host.ready()
        phone = harness.Phone(harness.temporary_folder(self))
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\a", password=PASSWORD)
        phone.ok("register", "--account", "CORP\\b", password="b's own")
        refused = phone.run("change", "--account", "CORP\\b", "--new-account", "CORP\\a")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("errorCode 1301", refused.stdout)

        phone.ok("remove", "--account", "CORP\\a")
        gone = phone.run("unlock", "--account", "CORP\\a")
        self.assertIn("errorCode 1301", gone.stdout, "b's password never answers to a's name")
        phone.ok("change", "--account", "CORP\\b", "--new-account", "CORP\\a")
        phone.ok("change", "--account", "CORP\\a", "--new-password", password=PASSWORD)
        phone.ok("unlock", "--account", "CORP\\a")
        self.assert_logon(host, "CORP", "a", 2)
        self.assertEqual(host.stop(), 0)

    def test_a_wrong_key_and_an_unknown_account_end_with_no_logon(self):
        data_dir = harness.temporary_folder(self)
        phone_dir = harness.temporary_folder(self)
        host = self.start_host(data_dir, scenario="unlock")
        host.ready()
        phone = harness.Phone(phone_dir)
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)

        unknown = phone.run("unlock", "--account", "CORP\\nobody")
        self.assertEqual(unknown.returncode, 1)
        self.assertIn("errorCode 1301", unknown.stdout)
        self.assert_no_logon(host)

        # The same phone with another key: the PC's record does not open.
        with open(os.path.join(phone_dir, "pcs", "default", "authKey"), "wb") as f:
            f.write(os.urandom(32))
        wrong = phone.run("unlock", "--account", "CORP\\bob")
        self.assertEqual(wrong.returncode, 1)
        self.assertIn("errorCode 1301", wrong.stdout)
        self.assert_no_logon(host)
        self.assertEqual(host.stop(), 0)


class SilentConnection(ProductTest):
    IDLE_MS = 3000

    def test_a_silent_connection_holds_nobody_up_and_is_closed_at_its_deadline(self):
        env = harness.clean_environment(TAVRIN_TEST_PEER_IDLE_TIMEOUT_MS=str(self.IDLE_MS))
        host = self.start_host(harness.temporary_folder(self), env=env)
        host.ready()
        phone = harness.Phone(harness.temporary_folder(self))
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)

        silent = harness.silent_connection()
        self.addCleanup(silent.close)
        started = time.monotonic()
        phone.ok("unlock", "--account", "CORP\\bob")
        waited = time.monotonic() - started
        self.assert_logon(host, "CORP", "bob", 2)
        # Connections are served side by side: the phone did not wait for the silent one to go.
        self.assertLess(waited, self.IDLE_MS / 1000)
        silent.settimeout(self.IDLE_MS / 1000 + 5)
        self.assertEqual(silent.recv(1), b"", "the server closed the silent connection")
        self.assertEqual(host.stop(), 0)


class MachineOpenSslConfiguration(ProductTest):
    def test_a_configuration_named_by_openssl_conf_is_not_read(self):
        # The null provider alone would leave TLS with no algorithm: the module reads no
        # configuration file, so pairing and unlocking work as without it.
        config = harness.null_provider_config(harness.temporary_folder(self))
        host = self.start_host(harness.temporary_folder(self), env=harness.clean_environment(OPENSSL_CONF=config))
        host.ready()
        phone = harness.Phone(harness.temporary_folder(self))
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        phone.ok("unlock", "--account", "CORP\\bob")
        self.assert_logon(host, "CORP", "bob", 2)
        self.assertEqual(host.stop(), 0)


class RepeatedUnlocks(ProductTest):
    SESSIONS = 30

    def test_unlock_after_unlock_leaves_no_descriptor_behind(self):
        data = harness.temporary_folder(self)
        host = self.start_host(data)
        host.ready()
        phone = harness.Phone(harness.temporary_folder(self))
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        self.assertEqual(host.stop(), 0)
        # Unlocks back to back are beyond a phone's rate; this host lets the test's phone through.
        host = self.start_host(data, env=harness.clean_environment(TAVRIN_TEST_UNBOUNDED_PHONES=phone.uuid()))
        host.ready()
        counts = {}
        for session in range(1, self.SESSIONS + 1):
            phone.ok("unlock", "--account", "CORP\\bob")
            host.expect_logon()
            if session in (5, self.SESSIONS):
                counts[session] = settled_descriptors(host)
        self.assertEqual(counts[self.SESSIONS], counts[5], counts)
        self.assertEqual(host.stop(), 0)


def settled_descriptors(host, seconds=3.0):
    """The host's open descriptors once the last connection is closed: the smallest count seen
    while it settles (the server thread closes its side just after the reply)."""
    lowest = host.open_descriptors()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = host.open_descriptors()
        if now == lowest:
            break
        lowest = min(lowest, now)
    return lowest


if __name__ == "__main__":
    unittest.main()
