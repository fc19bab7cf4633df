"""The real Windows module under Wine: the Windows LogonUI stand-in loads TavrinCredentialProvider.dll,
whose identity, store and servers run on Wine's DPAPI, RPC, CNG and Winsock, and the Linux phone
client talks to it over loopback.

Run through CTest in the Windows build (TAVRIN_LOGONUI_EMULATOR names tools/wine-run.sh, and
TAVRIN_WINEPREFIX this test's own Wine prefix, whose ProgramData it empties first).
"""

import datetime
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PASSWORD = "pä55 wörd"
NEW_PASSWORD = "n3w pässwort"
ONLINE_USER = r"dave,online,qualified=MicrosoftAccount\dave@example.com"
IDENTITY_FILES = ("certificate.pem", "privKey.pem", "privKeyPass.crypt")
# The servers' threads are each waited for 5 s at most; Wine's own start and stop come on top.
STOP_LIMIT_SECONDS = 3 * 5 + 10


def unix_path(windows_path):
    """Where a path the Windows host names lies on this machine."""
    drive, rest = windows_path[0].lower(), windows_path[2:].replace("\\", "/").lstrip("/")
    if drive == "z":
        return "/" + rest
    return os.path.join(os.environ["TAVRIN_WINEPREFIX"], f"drive_{drive}", rest)


def openssl_sha1(pem_path):
    """openssl's SHA-1 fingerprint of the certificate, as uppercase pairs joined by colons."""
    out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", pem_path],
                         capture_output=True, text=True, check=True).stdout
    return out.strip().split("=", 1)[1].upper()


def tile_fingerprint(tile):
    values = harness.field_values(tile)
    prefix = "Certificate SHA: "
    assert values[8].startswith(prefix), values[8]
    return (values[8][len(prefix):] + values[9]).upper()


def port_is_free(port=4009):
    """Whether no socket listens on TCP port 4009 and none holds UDP port 4009, from the kernel's
    socket tables (a closed connection waiting out TIME_WAIT is no server)."""
    for table, held in (("/proc/net/tcp", {"0A"}), ("/proc/net/udp", None)):
        with open(table) as f:
            for row in f.readlines()[1:]:
                local, state = row.split()[1], row.split()[3]
                if int(local.split(":")[1], 16) == port and (held is None or state in held):
                    return False
    return True


def install_updater_stand_in(test):
    """Copies the test stand-in of Winsparkle_Tavrin.dll, built beside the module, into the prefix's
    System32 of the module's bitness (SysWOW64 for a 32-bit one on 64-bit Wine), where earlier
    versions of the module loaded it from; it goes again when the test ends."""
    stand_in = os.path.join(os.path.dirname(os.environ["TAVRIN_MODULE"]), "Winsparkle_Tavrin.dll")
    with open(stand_in, "rb") as f:
        header = f.read(4096)
    pe = int.from_bytes(header[0x3C:0x40], "little")
    is_32_bit = int.from_bytes(header[pe + 4:pe + 6], "little") == 0x14C
    windows = os.path.join(os.environ["TAVRIN_WINEPREFIX"], "drive_c", "windows")
    folder = os.path.join(windows, "syswow64")
    if not (is_32_bit and os.path.isdir(folder)):
        folder = os.path.join(windows, "system32")
    target = os.path.join(folder, "Winsparkle_Tavrin.dll")
    shutil.copyfile(stand_in, target)
    test.addCleanup(os.remove, target)


def forget_pairing_setting():
    """Deletes the Pairing setting from the prefix's machine key (its 64-bit view, where the host
    writes it and the module reads it; Wine's reg.exe reads the 32-bit one unless told)."""
    subprocess.run([harness.emulator(), "reg", "delete", "HKLM\\SOFTWARE\\Tavrin", "/v", "Pairing", "/f",
                    "/reg:64"], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


class RealModuleUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Wine makes a fresh prefix on the first program's start, which takes half a minute on two
        # cores; made here, so that the host's start is timed alone. A setting an interrupted run
        # left in the prefix goes too.
        if harness.emulator():
            subprocess.run([harness.emulator(), "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300, check=True)
            forget_pairing_setting()

    def setUp(self):
        if not harness.emulator():
            self.skipTest("TAVRIN_LOGONUI_EMULATOR is not set")
        self.work = harness.temporary_folder(self)
        # The module keeps to Wine's ProgramData, which earlier runs filled.
        program_data = os.path.join(os.environ["TAVRIN_WINEPREFIX"], "drive_c", "ProgramData")
        shutil.rmtree(os.path.join(program_data, "Tavrin"), ignore_errors=True)

    def start_host(self, *extra, env=None):
        host = harness.Host(self.work, users=["alice"], extra=extra, env=env)
        self.addCleanup(host.kill)
        ready, tile = host.ready()
        self.data = unix_path(ready["dataDir"] + "\\Tavrin")
        self.credentials = os.path.join(self.work, "Tavrin Credentials")
        self.assertEqual((tile["count"], tile["default"], tile["autoLogon"]), (1, -1, False))
        self.assertEqual(harness.field_values(tile)[7], "The module is active!")
        return host, ready, tile

    def stop_host(self, host):
        started = time.monotonic()
        self.assertEqual(host.stop(), 0)
        self.assertLess(time.monotonic() - started, STOP_LIMIT_SECONDS)
        self.assertTrue(port_is_free(), "the servers let go of port 4009")

    def assert_logon(self, host, domain, user, password, message_type=2,
                     stand_ins=("CredIsProtectedW", "CredProtectW", "LsaLookupAuthenticationPackage")):
        """The events of one automatic logon, as the Linux host shows them, with the host's
        stand-ins for the calls Wine lacks."""
        account_tile, serialization, logon, idle = host.expect_logon()
        self.assertEqual((account_tile["count"], account_tile["default"], account_tile["autoLogon"]), (1, 0, True))
        self.assertEqual((serialization["hresult"], serialization["response"]),
                         ("0x00000000", "CPGSR_RETURN_CREDENTIAL_FINISHED"))
        self.assertEqual(serialization["messageType"], message_type)
        self.assertEqual((serialization["domain"], serialization["user"]), (domain, user))
        self.assertEqual(serialization["passwordSha256"], harness.utf16_sha256(password))
        self.assertEqual(serialization["passwordProtection"], "host-stand-in")
        self.assertEqual(sorted(serialization["standIns"]), sorted(stand_ins))
        self.assertEqual(serialization["package"], 2, "the host's stand-in number for Negotiate")
        self.assertNotIn(password.encode("utf-16-le").hex(), serialization["bytes"], "the password is protected")
        self.assertEqual(logon["user"], f"{domain}\\{user}")
        self.assertEqual((idle["count"], idle["default"], idle["autoLogon"]), (1, -1, False))
        return serialization, logon

    def credential_files(self):
        """The records folder's names, a tag file as "tag of" the record it names."""
        names = []
        for name in os.listdir(self.credentials):
            if name.startswith("tag-"):
                with open(os.path.join(self.credentials, name), "rb") as f:
                    name = "tag of " + f.read().split(b"\n")[0].decode()
            names.append(name)
        return sorted(names)

    def test_identity_is_made_with_dpapi_and_kept_across_starts(self):
        host, _, tile = self.start_host()
        files = {name: os.path.join(self.data, name) for name in IDENTITY_FILES}
        contents = {}
        for name, path in files.items():
            with open(path, "rb") as f:
                contents[name] = f.read()
        self.assertIn(b"-----BEGIN CERTIFICATE-----", contents["certificate.pem"])
        self.assertIn(b"-----BEGIN ENCRYPTED PRIVATE KEY-----", contents["privKey.pem"])
        self.assertGreater(len(contents["privKeyPass.crypt"]), 36, "a DPAPI blob, not the bare password")
        self.assertEqual(tile_fingerprint(tile), openssl_sha1(files["certificate.pem"]))
        self.stop_host(host)

        # Started again, and the user clicks "Check for updates". The click only asks the Task
        # Scheduler for the update task (schtasks /Run, with no window) and returns: the test
        # stand-in of the WinSparkle library that earlier versions used, beside the module as a
        # planted copy would lie and in System32 too, is never loaded, so nothing is recorded.
        # That the task then runs as SYSTEM with no desktop only Windows can show.
        install_updater_stand_in(self)
        record = os.path.join(self.work, "winsparkle.txt")
        env = harness.clean_environment(TAVRIN_WINSPARKLE_RECORD=harness.host_path(record))
        host, _, tile = self.start_host("--click-link", "11", env=env)
        for name, path in files.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), contents[name], f"{name} is reused")
        self.assertEqual(tile_fingerprint(tile), openssl_sha1(files["certificate.pem"]))
        clicked = host.expect("command-link-clicked")
        self.assertEqual((clicked["id"], clicked["hresult"]), (11, "0x00000000"), "schtasks was started")
        self.stop_host(host)
        self.assertFalse(os.path.exists(record), "no updater library is ever loaded")

    def test_a_fixed_identity_is_protected_with_dpapi_and_used(self):
        samples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vectors", "pc")
        host, _, tile = self.start_host("--identity", harness.host_path(os.path.abspath(samples)))
        self.assertEqual(tile_fingerprint(tile), openssl_sha1(os.path.join(samples, "certificate.pem")))
        with open(os.path.join(self.data, "privKeyPass.crypt"), "rb") as f:
            protected = f.read()
        with open(os.path.join(samples, "privKeyPass.txt"), "rb") as f:
            self.assertNotIn(f.read().strip(), protected, "the key password is kept protected")
        # The TLS handshake needs the key the module opened with that password.
        phone = harness.Phone(harness.temporary_folder(self))
        phone.ok("pair", "--yes")
        with open(phone.pc_certificate()) as kept, open(os.path.join(samples, "certificate.pem")) as sample:
            self.assertEqual(kept.read(), sample.read())
        checked = phone.run("check")
        self.assertIn("errorCode 1301", checked.stdout + checked.stderr)
        self.stop_host(host)

    def test_a_phone_discovers_pairs_registers_unlocks_and_unpairs(self):
        host, ready, _ = self.start_host("--enable-logs")
        phone = harness.Phone(harness.temporary_folder(self))

        discovered = phone.run("discover", "--host", "127.0.0.1", "--timeout", "1")
        self.assertEqual(discovered.returncode, 0, discovered.stderr)
        with open(os.path.join(self.credentials, "id")) as f:
            computer_id = f.read()
        self.assertRegex(computer_id, r"^\d{6}$")
        replies = discovered.stdout.splitlines()
        self.assertEqual(len(replies), 3, discovered.stdout)
        for reply in replies:
            self.assertTrue(reply.startswith(f"compName {ready['computerName']}\tcompID {computer_id}\t"), reply)
        self.assertIsNone(ready["computerNameProblem"])
        self.assertIsNone(ready["storeProblem"])

        phone.ok("pair")
        with open(os.path.join(phone.phone_dir, "uuid")) as f:
            uuid = f.read()
        with open(phone.pc_certificate()) as a, open(os.path.join(self.data, "certificate.pem")) as b:
            self.assertEqual(a.read(), b.read(), "the phone pinned the module's certificate")
        self.assertTrue(os.path.isfile(os.path.join(self.data, "devices", uuid, "certificate.pem")))
        self.assertIn("errorCode 1301", phone.run("check").stdout, "no record before the first account")

        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        self.assertEqual(self.credential_files(), ["0.crypt", "0_IV", "id", "tag of 0.crypt"])
        self.assertEqual(os.path.getsize(os.path.join(self.credentials, "0_IV")), 16)
        with open(os.path.join(self.credentials, "0.crypt"), "rb") as f:
            record = f.read()
        self.assertEqual(len(record) % 16, 0)
        self.assertNotIn("bob".encode("utf-16-le"), record)
        phone.ok("check")

        phone.ok("change", "--account", "CORP\\bob", "--new-account", "CORP\\robert", "--new-password",
                 password=NEW_PASSWORD)
        with open(os.path.join(self.credentials, "0.crypt"), "rb") as f:
            self.assertNotEqual(f.read(), record)
        self.assertIn("errorCode 1301", phone.run("unlock", "--account", "CORP\\bob").stdout)
        # Two unlocks in a row: the tile packs and reports each, which frees the one unlock's place
        # for the next, as on Windows (Wine lacks the password protection; the host stands in).
        for _ in range(2):
            phone.ok("unlock", "--account", "CORP\\robert")
            self.assert_logon(host, "CORP", "robert", NEW_PASSWORD)

        phone.ok("remove", "--account", "CORP\\robert")
        self.assertEqual(self.credential_files(), ["id"], "the only account's record, IV and tag are deleted")
        phone.ok("register", "--account", "alice", password=PASSWORD)
        phone.ok("unpair")
        self.assertEqual(self.credential_files(), ["id"])
        self.assertFalse(os.path.exists(os.path.join(self.data, "devices", uuid)))
        self.assertNotEqual(phone.run("check").returncode, 0, "the pairing is gone on both sides")

        self.stop_host(host)
        self.assert_logs()

    def test_an_online_user_is_packed_by_the_hosts_stand_in(self):
        # Wine implements no CredPackAuthenticationBufferW, which packs a non-local user's logon.
        host = harness.Host(self.work, users=["alice", ONLINE_USER])
        self.addCleanup(host.kill)
        host.ready()
        phone = harness.Phone(harness.temporary_folder(self))
        phone.ok("pair")
        phone.ok("register", "--account", "dave", password=PASSWORD)
        phone.ok("unlock", "--account", "dave")
        self.assert_logon(host, "MicrosoftAccount", "dave@example.com", PASSWORD, message_type=None,
                          stand_ins=("CredIsProtectedW", "CredPackAuthenticationBufferW", "CredProtectW",
                                     "LsaLookupAuthenticationPackage"))
        self.stop_host(host)

    def test_a_wrong_windows_password_fails_the_logon_and_the_tile_hears_it(self):
        passwords = os.path.join(self.work, "windows-passwords")
        with open(passwords, "w", encoding="utf-8") as f:
            f.write("CORP\\bob=the Windows one\n")
        host, _, _ = self.start_host("--windows-passwords", harness.host_path(passwords))
        phone = harness.Phone(harness.temporary_folder(self))
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        phone.ok("unlock", "--account", "CORP\\bob")
        host.expect("credentials-changed")
        host.expect("tile")
        serialization = host.expect("serialization")
        self.assertEqual(serialization["passwordSha256"], harness.utf16_sha256(PASSWORD))
        self.assertEqual(serialization["passwordProtection"], "host-stand-in")
        failed = host.expect("logon-failed")
        self.assertEqual((failed["user"], failed["status"], failed["substatus"], failed["reportResult"]),
                         ("CORP\\bob", "0xC000006D", "0xC000006A", "0x00000000"))
        self.stop_host(host)

    def test_a_phone_key_below_the_minimums_is_refused_at_pairing_and_in_the_handshake(self):
        # The Windows module's own OpenSSL is built with security level 1 by default; the module
        # sets its own minimums.
        host, _, _ = self.start_host()
        phone = harness.phone_with_weak_key(self)
        refused = phone.run("pair")
        self.assertIn("errorCode 1101: the PC refused this phone's certificate", refused.stdout,
                      refused.stdout + refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.data, "devices", phone.uuid())))
        harness.pin_as_an_older_version_did(phone, self.data)
        checked = phone.run("check")
        self.assertIn("(TLS alert unknown_ca)", checked.stderr, checked.stdout + checked.stderr)
        self.stop_host(host)

    def test_a_records_folder_replaced_by_a_file_answers_minus_two_and_is_named(self):
        host, ready, _ = self.start_host()
        self.assertIsNone(ready["storeProblem"])
        self.assertTrue(ready["servers"]["tcp"], ready)
        phone = harness.Phone(harness.temporary_folder(self))
        phone.ok("pair")
        phone.ok("register", "--account", "alice", password=PASSWORD)
        aside = self.credentials + ".aside"
        os.rename(self.credentials, aside)
        with open(self.credentials, "w") as out:
            out.write("not a folder")
        self.assertIn("errorCode -2", phone.run("check").stdout, "broken while the module runs")
        self.stop_host(host)

        host, ready, _ = self.start_host()
        self.assertIn("is not a folder that can be listed", ready["storeProblem"])
        self.assertIn("errorCode -2", phone.run("check").stdout, "broken before the module starts")
        self.stop_host(host)

        os.remove(self.credentials)
        os.rename(aside, self.credentials)
        host, ready, _ = self.start_host()
        self.assertIsNone(ready["storeProblem"])
        phone.ok("check")
        self.stop_host(host)

    def test_pairing_at_the_pc_is_set_in_the_registry_and_opened_from_the_tile(self):
        # The host writes the machine's setting; the value goes when the test ends, so the other
        # tests see the default.
        self.addCleanup(forget_pairing_setting)
        phone = harness.Phone(harness.temporary_folder(self))
        host, _, tile = self.start_host("--setting", "Pairing=AtThePc")
        self.assertEqual(harness.field_values(tile)[5], "Pair a phone")
        self.assertIn("errorCode 1102", phone.run("pair").stdout, "refused before the click")
        self.stop_host(host)

        host, _, _ = self.start_host("--setting", "Pairing=AtThePc", "--click-link", "5")
        clicked = host.expect("command-link-clicked")
        self.assertEqual((clicked["id"], clicked["hresult"]), (5, "0x00000000"))
        host.expect("credentials-changed")
        opened = host.expect("tile")
        self.assertRegex(harness.field_values(opened)[10], r"^Pairing a phone is open until \d\d:\d\d:\d\d\. ")
        self.assertEqual(tile_fingerprint(opened), openssl_sha1(os.path.join(self.data, "certificate.pem")))
        phone.ok("pair")
        host.expect("credentials-changed")
        self.assertEqual(harness.field_values(host.expect("tile"))[10], "", "the pairing closed it")
        self.stop_host(host)

    def test_no_openssl_configuration_is_read(self):
        # The null provider alone would leave TLS with no algorithm. First the file lies in the
        # folder compiled into the static OpenSSL (both bitnesses' Program Files), then OPENSSL_CONF
        # names it: the module reads neither, so pairing and unlocking work.
        drive_c = os.path.join(os.environ["TAVRIN_WINEPREFIX"], "drive_c")
        for program_files in ("Program Files", "Program Files (x86)"):
            folder = os.path.join(drive_c, program_files, "OpenSSL")
            self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
            os.makedirs(os.path.join(folder, "ssl"), exist_ok=True)
            harness.null_provider_config(os.path.join(folder, "ssl"))
        phone = harness.Phone(harness.temporary_folder(self))
        host, _, _ = self.start_host()
        phone.ok("pair")
        phone.ok("register", "--account", "CORP\\bob", password=PASSWORD)
        self.stop_host(host)

        config = harness.host_path(harness.null_provider_config(harness.temporary_folder(self)))
        host, _, _ = self.start_host(env=harness.clean_environment(OPENSSL_CONF=config))
        phone.ok("unlock", "--account", "CORP\\bob")
        host.expect("credentials-changed")
        self.stop_host(host)

    def reg(self, *args):
        """Wine's reg.exe on this test's prefix, in the 64-bit view the module reads (Wine's reg.exe
        is the 32-bit one and would write under Wow6432Node); its completed process."""
        return subprocess.run([harness.emulator(), "reg", *args, "/reg:64"], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=120)

    def test_a_wrong_registry_value_is_reported_and_loopback_is_allowed_by_the_host(self):
        self.reg("delete", r"HKLM\SOFTWARE\Tavrin", "/f")
        self.addCleanup(self.reg, "delete", r"HKLM\SOFTWARE\Tavrin", "/f")
        added = self.reg("add", r"HKLM\SOFTWARE\Tavrin", "/v", "Discovery", "/t", "REG_SZ", "/d", "maybe", "/f")
        self.assertEqual(added.returncode, 0, added.stdout + added.stderr)
        host, ready, _ = self.start_host()
        problems = ready["settingsProblems"] or []
        self.assertEqual(len(problems), 1, problems)
        self.assertIn(r'Setting Discovery in HKLM\SOFTWARE\Tavrin is "maybe"', problems[0])
        self.assertTrue(ready["servers"]["udp"], "the default (On) holds")
        self.assertIn("0x1", self.reg("query", r"HKLM\SOFTWARE\Tavrin", "/v", "AllowLoopback").stdout,
                      "the host allowed loopback for the phone on this machine")
        harness.Phone(harness.temporary_folder(self)).ok("pair")
        self.stop_host(host)

    def test_values_as_the_policy_templates_write_them_are_read_from_the_policy_key_and_win(self):
        # What Group Policy writes for the templates' policies (Tavrin.admx): REG_DWORD 1 or 0 for a
        # switch, the choice's text for a list, the box's text for the networks. Wine has no Group
        # Policy client, so the values are written as it would write them.
        policy = r"HKLM\SOFTWARE\Policies\Tavrin"
        for key in (policy, r"HKLM\SOFTWARE\Tavrin"):
            self.reg("delete", key, "/f")
            self.addCleanup(self.reg, "delete", key, "/f")
        for key, name, kind, value in ((policy, "Logging", "REG_DWORD", "1"),
                                       (policy, "BluetoothRequiresPairedDevice", "REG_DWORD", "0"),
                                       (policy, "Pairing", "REG_SZ", "AtThePc"),
                                       (policy, "Discovery", "REG_SZ", "Off"),
                                       (policy, "AllowedNetworks", "REG_SZ", "127.0.0.0/8, 192.168.10.0/24"),
                                       (r"HKLM\SOFTWARE\Tavrin", "Discovery", "REG_SZ", "On")):
            added = self.reg("add", key, "/v", name, "/t", kind, "/d", value, "/f")
            self.assertEqual(added.returncode, 0, added.stdout + added.stderr)
        host, ready, tile = self.start_host()
        self.assertIsNone(ready["settingsProblems"])
        self.assertFalse(ready["servers"]["udp"], "the policy's Off wins over the machine key's On")
        self.assertEqual(harness.field_values(tile)[5], "Pair a phone", "AtThePc from the policy key")
        refused = harness.Phone(harness.temporary_folder(self)).run("pair")
        self.assertIn("errorCode 1102", refused.stdout)
        self.stop_host(host)
        self.assertFalse(os.path.exists(os.path.join(self.data, "enable_logs.log")))
        logs = os.path.join(self.data, "logs")
        self.assertTrue(any(name.startswith("log_main_") for name in os.listdir(logs)), "Logging=1 wrote the log")

    def test_events_are_reported_to_wines_event_log_calls(self):
        """Wine's RegisterEventSourceW and ReportEventW keep nothing (its wevtutil reads no event
        back), but its debug channels name each call: the event's ID, its type and its strings as
        the module gave them. That the Application log keeps them and Event Viewer shows the texts
        of the module's message table, only Windows can show."""
        env = harness.clean_environment(TAVRIN_WINEDEBUG="fixme+advapi,warn+eventlog,trace+eventlog")
        host, _, _ = self.start_host(env=env)
        phone = harness.Phone(harness.temporary_folder(self))
        phone.ok("pair")
        self.stop_host(host)
        calls = host.stderr
        self.assertIn('RegisterEventSourceW ((null),L"Tavrin")', calls)
        # Type 0x0004 is information; 0x3e8 is 1000, a phone paired, with its three strings.
        self.assertRegex(calls, r"ReportEventW \([0-9A-Fa-f]+,0x0004,0x0000,0x000003e8,[0-9A-Fa-f]+,0x0003,")
        self.assertIn(f'ReportEventW L"{phone.uuid()}"', calls)
        # 0x578 is 1400, a server listens.
        self.assertRegex(calls, r"ReportEventW \([0-9A-Fa-f]+,0x0004,0x0000,0x00000578,")

    def test_the_store_is_made_unusable_and_limits_are_refused(self):
        # The Windows module has no test-only limits: the host says so instead of ignoring --limit.
        refused = harness.Host(self.work, extra=["--limit", "registers=1"])
        self.addCleanup(refused.kill)
        self.assertNotEqual(refused.wait(timeout=120), 0)
        self.assertIn("--limit acts on the Linux module only", refused.stderr)

        host, ready, _ = self.start_host("--store-unusable")
        self.assertTrue(os.path.isfile(self.credentials))
        self.assertEqual(os.path.realpath(unix_path(ready["faults"]["storeUnusable"])),
                         os.path.realpath(self.credentials))
        self.stop_host(host)

    def assert_logs(self):
        logs = os.path.join(self.data, "logs")
        date = datetime.date.today().isoformat()
        names = sorted(os.listdir(logs))
        self.assertIn(f"log_main_{date}.txt", names)
        for name in names:
            self.assertRegex(name, r"^log_[a-z]+_\d{4}-\d{2}-\d{2}\.txt$")
            with open(os.path.join(logs, name), "rb") as f:
                text = f.read()
            self.assertTrue(text.endswith(b"\r\n"), name)
            self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), f"{name}: every line ends CR LF")
            self.assertNotIn(PASSWORD.encode("utf-8"), text)
            self.assertNotIn(PASSWORD.encode("utf-16-le"), text)
        with open(os.path.join(logs, f"log_main_{date}.txt"), "rb") as f:
            main_log = f.read().decode("utf-8", "replace")
        self.assertIn("Provider started!", main_log)
        self.assertNotIn("Warning!", main_log, "every server thread ended within its wait")
        self.assertTrue(re.search(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\t", main_log, re.M), main_log[:200])


if __name__ == "__main__":
    unittest.main()
