"""The installer under Wine, in a fresh Wine prefix of the test's own: a silent install puts the
64-bit module, the update task's program and its definition into System32 and registers the
credential provider and the update task; the Windows host loads the installed module as LogonUI
finds it and shows its idle tile; a silent uninstall takes all of it away again. Another test gives
the module's settings as switches: a bad value stops the installer before it installs anything, the
values are written to HKLM\SOFTWARE\Tavrin, kept by a reinstall that does not give them, and removed
by the uninstaller, which leaves a value it did not write. Standard library only.

Environment (set by CTest): TAVRIN_EMULATOR (tools/wine-run.sh), TAVRIN_WINEPREFIX, TAVRIN_INSTALLER,
TAVRIN_PAYLOAD (the installer's x64 folder), TAVRIN_LOGONUI (the Windows host), TAVRIN_CLSID.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

TIMEOUT = 180
INSTALLED = ("TavrinCredentialProvider.dll", "TavrinUpdate.exe", "TavrinUpdateTask.xml")
# Where Wine's Task Scheduler keeps a registered task's definition (Windows keeps it there too).
UPDATE_TASK = ("tasks", "Tavrin", "Update")


def run(*args, timeout=TIMEOUT):
    """A Windows program under the emulator; stdin closed, so nothing waits for input."""
    return subprocess.run([os.environ["TAVRIN_EMULATOR"], *args], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout)


def registry_value(key):
    """reg query of a key in the 64-bit view: its output, or None when the key is missing."""
    result = run("reg", "query", key, "/reg:64")
    return result.stdout if result.returncode == 0 else None


def registry_values(key):
    """reg query of a key's values in the 64-bit view: {value name: (type, data)}, {} when the key is
    missing."""
    result = run("reg", "query", key, "/reg:64")
    values = {}
    for line in result.stdout.splitlines() if result.returncode == 0 else []:
        if line.startswith("    "):
            fields = re.split(r" {4}", line.strip(), maxsplit=2)
            values[fields[0]] = (fields[1], fields[2] if len(fields) == 3 else "")
    return values


class InstallerUnderWine(unittest.TestCase):
    def setUp(self):
        self.prefix = os.environ["TAVRIN_WINEPREFIX"]
        # A prefix that has never seen the product: an earlier run may have stopped half-way.
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.system32 = os.path.join(self.prefix, "drive_c", "windows", "system32")
        clsid = "{" + os.environ["TAVRIN_CLSID"] + "}"
        self.keys = {
            "class": f"HKLM\\Software\\Classes\\CLSID\\{clsid}\\InprocServer32",
            "provider": f"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\"
                        f"Credential Providers\\{clsid}",
            "uninstall": "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrin",
            "event source": "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\Tavrin",
        }

    def test_silent_install_load_and_uninstall(self):
        installer = os.environ["TAVRIN_INSTALLER"]
        result = run("Z:" + installer.replace("/", "\\"), "/S")
        self.assertEqual(result.returncode, 0, result.stderr)

        for name in INSTALLED:
            with open(os.path.join(self.system32, name), "rb") as installed, \
                    open(os.path.join(os.environ["TAVRIN_PAYLOAD"], name), "rb") as payload:
                self.assertEqual(installed.read(), payload.read(), f"{name} is the 64-bit payload")
        class_key = registry_value(self.keys["class"])
        self.assertIsNotNone(class_key, "the COM class is registered")
        self.assertRegex(class_key,
                         r"\(Default\)\s+REG_EXPAND_SZ\s+%SystemRoot%\\System32\\TavrinCredentialProvider\.dll")
        self.assertRegex(class_key, r"ThreadingModel\s+REG_SZ\s+Apartment")
        self.assertIsNotNone(registry_value(self.keys["provider"]), "the credential provider is registered")
        self.assertRegex(registry_value(self.keys["uninstall"]) or "", r"DisplayName\s+REG_SZ\s+Tavrin")
        # The event source: Event Viewer reads the events' texts from the module's message table.
        source = registry_value(self.keys["event source"]) or ""
        self.assertRegex(source,
                         r"EventMessageFile\s+REG_EXPAND_SZ\s+%SystemRoot%\\System32\\TavrinCredentialProvider\.dll")
        self.assertRegex(source, r"TypesSupported\s+REG_DWORD\s+0x7\b")
        self.assert_update_task_registered()

        self.assert_host_shows_the_installed_module()
        self.assert_upgrade_over_a_loaded_module()

        uninstaller = "C:\\Program Files\\Tavrin\\Uninstall.exe"
        # _?= runs the uninstaller in place, so it has finished when it returns.
        result = run(uninstaller, "/S", "_?=C:\\Program Files\\Tavrin")
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in INSTALLED:
            self.assertFalse(os.path.exists(os.path.join(self.system32, name)), name)
        for what, key in self.keys.items():
            self.assertIsNone(registry_value(key), f"the {what} key is removed")
        self.assertFalse(os.path.exists(os.path.join(self.system32, *UPDATE_TASK)), "the update task is deleted")

    def test_settings_as_switches(self):
        """A silent installer answers its message box itself (/SD IDOK) and Wine shows none, so a
        refusal is seen by its exit code and by nothing installed; its message only Windows shows
        (run without /S)."""
        installer = "Z:" + os.environ["TAVRIN_INSTALLER"].replace("/", "\\")
        settings = "HKLM\\Software\\Tavrin"
        # Set by hand before any install: the installers neither write it nor remove it.
        result = run("reg", "add", settings, "/v", "Bluetooth", "/d", "Off", "/f", "/reg:64")
        self.assertEqual(result.returncode, 0, result.stderr)
        by_hand = {"Bluetooth": ("REG_SZ", "Off")}

        for switch in ("/PAIRING=Sometimes", "/ALLOWLOOPBACK=2", "/ALLOWEDNETWORKS=10.0.0.0/33",
                       "/ALLOWEDNETWORKS=10.0.0.0/8,192.168.1.256", "/ALLOWEDNETWORKS=10.0.0", "/BLUETOOTH="):
            with self.subTest(refused=switch):
                result = run(installer, "/S", "/DISCOVERY=Off", switch)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.system32, INSTALLED[0])), "nothing installed")
                self.assertIsNone(registry_value(self.keys["uninstall"]))
                self.assertEqual(registry_values(settings), by_hand)

        # Switches in any case, choices written as the module's table spells them, switches as DWORDs.
        result = run(installer, "/S", "/pairing=atthepc", "/ALLOWEDNETWORKS=10.0.0.0/8,192.168.1.0/24",
                     "/AllowLoopback=TRUE")
        self.assertEqual(result.returncode, 0, result.stderr)
        written = dict(by_hand, Pairing=("REG_SZ", "AtThePc"), AllowedNetworks=("REG_SZ", "10.0.0.0/8,192.168.1.0/24"),
                       AllowLoopback=("REG_DWORD", "0x1"))
        self.assertEqual(registry_values(settings), written)

        # Again, with other settings: those given before stay. A value with a space comes quoted.
        result = run(installer, "/S", "/DISCOVERY=off", "/BLUETOOTHREQUIRESPAIREDDEVICE=0",
                     "/ALLOWEDNETWORKS=10.0.0.0/8 10.1.0.0/16")
        self.assertEqual(result.returncode, 0, result.stderr)
        written.update(Discovery=("REG_SZ", "Off"), BluetoothRequiresPairedDevice=("REG_DWORD", "0x0"),
                       AllowedNetworks=("REG_SZ", "10.0.0.0/8 10.1.0.0/16"))
        self.assertEqual(registry_values(settings), written)

        result = run("C:\\Program Files\\Tavrin\\Uninstall.exe", "/S", "_?=C:\\Program Files\\Tavrin")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(registry_values(settings), by_hand, "only the values the installs wrote are removed")

    def assert_update_task_registered(self):
        """The task is registered from the installed definition, with its settings and no trigger.
        Wine's Task Scheduler keeps neither the principal nor the action's command in what it
        stores, so those are read from the installed definition (the payload's, compared above);
        that Windows registers them, and that a click at the lock screen runs the program as SYSTEM
        with no desktop, only Windows can show."""
        def text_of(path):
            with open(path, "rb") as f:
                data = f.read()
            return data.decode("utf-16") if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data.decode("utf-8")

        registered = text_of(os.path.join(self.system32, *UPDATE_TASK))
        for setting in ("<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
                        "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
                        "<AllowStartOnDemand>true</AllowStartOnDemand>", "<ExecutionTimeLimit>PT30M</ExecutionTimeLimit>"):
            self.assertIn(setting, registered)
        self.assertNotIn("Trigger>", registered.replace("<Triggers/>", "").replace("<Triggers />", ""))
        definition = text_of(os.path.join(self.system32, "TavrinUpdateTask.xml"))
        self.assertIn("<Command>%SystemRoot%\\System32\\TavrinUpdate.exe</Command>", definition)
        self.assertIn("<UserId>S-1-5-18</UserId>", definition)

    def test_firewall_rules_asked_of_netsh(self):
        """Wine's netsh accepts every command and keeps nothing, so a recording stand-in replaces the
        64-bit one (and only that one: a 32-bit netsh run by mistake records nothing). Install, install
        again with /PUBLICFIREWALL, uninstall: each asks for its commands in this order. Wine's
        icacls is a stub too, so the same stand-in, as icacls.exe, records how an install gives the
        data folder to SYSTEM (what the access list then is only Windows can show).
        TAVRIN_NETSH_RECORDER names the stand-in (tests/windows/netsh_recorder.cpp)."""
        recorder = os.environ.get("TAVRIN_NETSH_RECORDER")
        if not recorder:
            self.skipTest("registered without the netsh stand-in (windows_installer_firewall_under_wine)")
        # Creates the prefix, then makes Wine load the file in System32 rather than its own netsh.
        result = run("reg", "add", "HKCU\\Software\\Wine\\DllOverrides", "/v", "netsh.exe", "/d", "native",
                     "/f")
        self.assertEqual(result.returncode, 0, result.stderr)
        shutil.copyfile(recorder, os.path.join(self.system32, "netsh.exe"))
        result = run("reg", "add", "HKCU\\Software\\Wine\\DllOverrides", "/v", "icacls.exe", "/d", "native",
                     "/f")
        self.assertEqual(result.returncode, 0, result.stderr)
        shutil.copyfile(recorder, os.path.join(self.system32, "icacls.exe"))

        def asked(line):
            """One recorded run as (verb, {keyword: value}): netsh takes its keywords in any order and
            any case, and its values in any case but the rule's name."""
            words = line.split("\t")
            if words[:2] != ["advfirewall", "firewall"] or words[3:4] != ["rule"]:
                return tuple(words)
            pairs = (word.split("=", 1) for word in words[4:])
            return words[2], {key.lower(): value if key.lower() == "name" else value.lower()
                              for key, value in pairs}

        def delete(protocol):
            return ("delete", {"name": f"Tavrin ({protocol} 4009)"})

        def add(protocol, profiles):
            return ("add", {"name": f"Tavrin ({protocol} 4009)", "dir": "in", "action": "allow",
                            "protocol": protocol.lower(), "localport": "4009",
                            "program": "%systemroot%\\system32\\logonui.exe", "profile": profiles})

        # The Administrators take the folder, its access list is reset and then set, and SYSTEM
        # owns it: also when it exists already, as it does on the reinstall.
        data = "C:\\ProgramData\\Tavrin"
        data_folder = [
            (data, "/setowner", "*S-1-5-32-544", "/T", "/C", "/L", "/Q"),
            (data, "/reset", "/T", "/C", "/L", "/Q"),
            (data, "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F", "/C", "/L", "/Q"),
            (data, "/setowner", "*S-1-5-18", "/T", "/C", "/L", "/Q"),
        ]
        installer = "Z:" + os.environ["TAVRIN_INSTALLER"].replace("/", "\\")
        steps = [
            ("install", [installer, "/S"],
             data_folder + [delete("TCP"), delete("UDP"), add("TCP", "domain,private"), add("UDP", "domain,private")]),
            ("reinstall with /PUBLICFIREWALL", [installer, "/S", "/PUBLICFIREWALL"],
             data_folder + [delete("TCP"), delete("UDP"), add("TCP", "domain,private,public"),
              add("UDP", "domain,private,public")]),
            ("uninstall", ["C:\\Program Files\\Tavrin\\Uninstall.exe", "/S", "_?=C:\\Program Files\\Tavrin"],
             [delete("TCP"), delete("UDP")]),
        ]
        with tempfile.TemporaryDirectory(prefix="tavrin-netsh-") as work:
            record = os.path.join(work, "netsh.txt")
            environment = dict(os.environ, TAVRIN_NETSH_RECORD="Z:" + record.replace("/", "\\"))
            for step, command, expected in steps:
                with self.subTest(step):
                    if os.path.exists(record):
                        os.remove(record)
                    result = subprocess.run([os.environ["TAVRIN_EMULATOR"], *command], env=environment,
                                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                            timeout=TIMEOUT)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    commands = []
                    if os.path.exists(record):
                        with open(record, encoding="utf-8") as lines:
                            commands = [asked(line) for line in lines.read().splitlines()]
                    self.assertEqual(commands, expected)
        self.assertTrue(os.path.isdir(os.path.join(self.prefix, "drive_c", "ProgramData", "Tavrin")),
                        "the install made the data folder; the uninstall keeps it")

    def assert_upgrade_over_a_loaded_module(self):
        """A host holds the installed module loaded, as LogonUI does, while the installer runs again:
        the loaded file moves aside (deleted at the next restart) and the new one takes its place.
        Wine lets a loaded DLL be overwritten where Windows refuses it, so the rename and the deletion
        scheduled for the restart are what this shows; the refusal itself only Windows can show."""
        module = os.path.join(self.system32, "TavrinCredentialProvider.dll")
        with tempfile.TemporaryDirectory(prefix="tavrin-held-") as work:
            host = subprocess.Popen([os.environ["TAVRIN_EMULATOR"], os.environ["TAVRIN_LOGONUI"], "--json",
                                     "--stop-at-input-end", "--module",
                                     "C:\\windows\\system32\\TavrinCredentialProvider.dll",
                                     "--data-dir", "Z:" + work.replace("/", "\\")],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                self.assertEqual(json.loads(host.stdout.readline())["event"], "ready", "the module is loaded")
                result = run("Z:" + os.environ["TAVRIN_INSTALLER"].replace("/", "\\"), "/S")
                self.assertEqual(result.returncode, 0, result.stderr)
                aside = [name for name in os.listdir(self.system32)
                         if name.startswith("TavrinCredentialProvider.dll.") and name.endswith(".old")]
                self.assertEqual(len(aside), 1, "the loaded module moved aside")
                with open(module, "rb") as installed, \
                        open(os.path.join(os.environ["TAVRIN_PAYLOAD"], "TavrinCredentialProvider.dll"), "rb") as payload:
                    self.assertEqual(installed.read(), payload.read(), "the new module is in place")
                pending = run("reg", "query", "HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                              "/v", "PendingFileRenameOperations", "/reg:64")
                self.assertIn(aside[0], pending.stdout, "the old file goes at the next restart")
            finally:
                host.stdin.close()
                host.wait(timeout=TIMEOUT)

    def assert_host_shows_the_installed_module(self):
        with tempfile.TemporaryDirectory(prefix="tavrin-installed-") as work:
            result = run(os.environ["TAVRIN_LOGONUI"], "--json", "--exit-when-idle",
                         "--module", "C:\\windows\\system32\\TavrinCredentialProvider.dll",
                         "--data-dir", "Z:" + work.replace("/", "\\"))
        self.assertEqual(result.returncode, 0, result.stderr)
        events = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual([event["event"] for event in events], ["ready", "tile", "shutdown"])
        values = {field["id"]: field["value"] for field in events[1]["fields"]}
        self.assertEqual(values[7], "The module is active!")


if __name__ == "__main__":
    unittest.main()
