"""The 64-bit MSI package under Wine's msiexec, in a fresh Wine prefix of the test's own: refused on
Windows 7 and the 32-bit package refused on 64-bit Windows; a silent install puts the payload into
System32, registers the provider, adds one Apps & features entry and runs the firewall actions; the
Windows host loads the installed module and shows its idle tile; a newer version (built here with
wixl) replaces it, an older one is refused over it, and a silent uninstall takes all of it away.
Wine has no firewall (its netsh and powershell do nothing and exit 0), so the test checks which
firewall actions the installer ran, from its log, rather than rules. A second test gives the
module's settings as public properties: a bad value refused before anything is installed, the values
written to HKLM\SOFTWARE\Tavrin, kept by an upgrade that does not give them, removed by the
uninstall. Standard library only.

Environment (set by CTest): TAVRIN_EMULATOR (tools/wine-run.sh), TAVRIN_WINEPREFIX, TAVRIN_MSI_X64,
TAVRIN_MSI_X86, TAVRIN_MSI_STAGE (x64/ and the configured tavrin-x64.wxs), TAVRIN_MAKE_MSI,
TAVRIN_WIXL, TAVRIN_MSIBUILD, TAVRIN_MSIINFO, TAVRIN_LOGONUI (the Windows host), TAVRIN_CLSID,
TAVRIN_VERSION.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import installer_under_wine as nsis_test  # its run(), INSTALLED and host check

INSTALLED = nsis_test.INSTALLED
UPGRADE_CODE = "C12E134B-56EE-4AEA-98F1-88CEBF3734AC"
# msiexec's ERROR_INSTALL_FAILURE as Wine hands it on: the exit status keeps the low 8 bits.
INSTALL_FAILURE = 1603 % 256
ADDS = {"FirewallTcpRollback", "FirewallTcpAdd", "FirewallUdpRollback", "FirewallUdpAdd"}
REMOVES = {"FirewallTcpRemove", "FirewallUdpRemove"}


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def packed_guid(guid):
    """A GUID as the installer's registry keys spell it: each group, then each byte, reversed."""
    digits = guid.replace("-", "")
    head = digits[7::-1] + digits[11:7:-1] + digits[15:11:-1]
    return head + "".join(digits[i + 1] + digits[i] for i in range(16, 32, 2))


def registry_keys(key, view="64"):
    """reg query /s of a key in one registry view: {subkey path below the key ("" for the key
    itself): {value name: data}}, or {} when the key is missing."""
    result = nsis_test.run("reg", "query", key, "/s", f"/reg:{view}")
    keys, top, current = {}, None, None
    if result.returncode != 0:
        return keys
    for line in result.stdout.splitlines():
        if line.startswith("HKEY_"):
            top = top or line.strip()
            current = keys.setdefault(line.strip()[len(top):], {})
        elif line.startswith("    ") and current is not None:
            fields = re.split(r" {4}", line.strip(), maxsplit=2)
            current[fields[0]] = fields[2] if len(fields) == 3 else ""
    return keys


class InstallLog:
    """What a verbose msiexec log says: the actions started, their return values, the properties."""

    def __init__(self, path):
        with open(path, encoding="utf-8", errors="replace") as log:
            text = log.read()
        self.started = set(re.findall(r"^Action start [\d:]+: (\w+)\.", text, re.M))
        self.returned = {}
        for action, value in re.findall(r"^Action ended [\d:]+: (\w+)\. Return value (\d+)\.", text, re.M):
            self.returned.setdefault(action, set()).add(value)
        self.properties = dict(re.findall(r"^Property\(S\): (\w+) = (.*)$", text, re.M))


class MsiUnderWine(unittest.TestCase):
    assert_host_shows_the_installed_module = nsis_test.InstallerUnderWine.assert_host_shows_the_installed_module

    def setUp(self):
        self.prefix = os.environ["TAVRIN_WINEPREFIX"]
        # A prefix that has never seen the product: an earlier run may have stopped half-way.
        shutil.rmtree(self.prefix, ignore_errors=True)
        windows = os.path.join(self.prefix, "drive_c", "windows")
        self.system_folders = [os.path.join(windows, "system32"), os.path.join(windows, "syswow64")]
        self.work = tempfile.mkdtemp(prefix="tavrin-msi-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        clsid = "{" + os.environ["TAVRIN_CLSID"] + "}"
        self.keys = {
            "class": f"HKLM\\Software\\Classes\\CLSID\\{clsid}",
            "provider": f"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\"
                        f"Credential Providers\\{clsid}",
            "event source": "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\Tavrin",
        }
        self.logs = 0

    def msiexec(self, *args):
        """msiexec with a verbose log; the result and the log."""
        self.logs += 1
        log = os.path.join(self.work, f"msiexec-{self.logs}.log")
        result = nsis_test.run("msiexec", *args, "/qn", "/l*v", windows_path(log))
        return result, InstallLog(log)

    def set_windows_version(self, version):
        result = nsis_test.run("reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/t", "REG_SZ",
                               "/d", version, "/f")
        self.assertEqual(result.returncode, 0, result.stderr)

    def products(self):
        """The Apps & features entries named Tavrin, and the products listed under the UpgradeCode."""
        entries = [values for values in registry_keys(
            "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall").values()
            if values.get("DisplayName") == "Tavrin"]
        related = registry_keys(f"HKLM\\Software\\Classes\\Installer\\UpgradeCodes\\{packed_guid(UPGRADE_CODE)}")
        return entries, [name for values in related.values() for name in values]

    def assert_installed(self, payload, version):
        for name in INSTALLED:
            with open(os.path.join(self.system_folders[0], name), "rb") as installed, \
                    open(os.path.join(payload, name), "rb") as packed:
                self.assertEqual(installed.read(), packed.read(), f"{name} is the package's file")
            self.assertFalse(os.path.exists(os.path.join(self.system_folders[1], name)), f"no {name} in SysWOW64")
        self.assertEqual(registry_keys(self.keys["class"]), {
            "": {"(Default)": "Tavrin"},
            "\\InprocServer32": {"(Default)": "%SystemRoot%\\System32\\TavrinCredentialProvider.dll",
                                  "ThreadingModel": "Apartment"}})
        # Expanded where it is read: a REG_EXPAND_SZ.
        server = nsis_test.run("reg", "query", self.keys["class"] + "\\InprocServer32", "/ve", "/reg:64")
        self.assertRegex(server.stdout, r"\(Default\)\s+REG_EXPAND_SZ\s")
        self.assertEqual(registry_keys(self.keys["provider"]), {"": {"(Default)": "Tavrin"}})
        self.assertEqual(registry_keys(self.keys["event source"]), {
            "": {"EventMessageFile": "%SystemRoot%\\System32\\TavrinCredentialProvider.dll", "TypesSupported": "0x7"}})
        source = nsis_test.run("reg", "query", self.keys["event source"], "/v", "EventMessageFile", "/reg:64")
        self.assertRegex(source.stdout, r"EventMessageFile\s+REG_EXPAND_SZ\s")
        entries, related = self.products()
        self.assertEqual(len(entries), 1, "one Apps & features entry")
        shown = {name: entries[0].get(name) for name in ("DisplayVersion", "Publisher", "NoModify", "NoRepair")}
        self.assertEqual(shown, {"DisplayVersion": version, "Publisher": "Orlenby", "NoModify": "0x1",
                                 "NoRepair": "0x1"})
        self.assertEqual(len(related), 1, "one product under the UpgradeCode")

    def assert_not_installed(self, registration=True):
        """No file in either System32, no product, no registration. A refused install stops at its
        launch conditions, before it writes anything: it skips the registration's queries, which
        cost seconds each under Wine."""
        for folder in self.system_folders:
            for name in INSTALLED:
                self.assertFalse(os.path.exists(os.path.join(folder, name)), os.path.join(folder, name))
        self.assertEqual(self.products(), ([], []), "no product entry")
        if registration:
            for what, key in self.keys.items():
                self.assertEqual(registry_keys(key), {}, f"no {what} key")

    def assert_firewall_actions(self, log, ran):
        """Exactly these firewall actions ran (by their conditions), each with success."""
        self.assertEqual(log.started & (ADDS | REMOVES), ran)
        for action in ran:
            self.assertEqual(log.returned.get(action), {"1"}, action)

    def build_newer_package(self, version):
        """The configured package of a higher version, its payload files changed (bytes appended)."""
        stage = os.environ["TAVRIN_MSI_STAGE"]
        payload = os.path.join(self.work, "x64")
        os.makedirs(payload)
        for name in INSTALLED:
            with open(os.path.join(stage, "x64", name), "rb") as source:
                data = source.read()
            with open(os.path.join(payload, name), "wb") as changed:
                changed.write(data + b"newer build")
        wxs = shutil.copy(os.path.join(stage, "tavrin-x64.wxs"), self.work)
        msi = os.path.join(self.work, f"tavrin-x64-{version}.msi")
        result = subprocess.run(["bash", os.environ["TAVRIN_MAKE_MSI"], "--wixl", os.environ["TAVRIN_WIXL"],
                                 "--msibuild", os.environ["TAVRIN_MSIBUILD"], "--msiinfo", os.environ["TAVRIN_MSIINFO"],
                                 "--define", f"Version={version}", "--package", "x64", wxs, msi],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return msi, payload

    def test_install_load_upgrade_and_uninstall(self):
        package = windows_path(os.environ["TAVRIN_MSI_X64"])
        version = os.environ["TAVRIN_VERSION"]
        major, minor, build = version.split(".")[:3]
        # The installer compares the first three fields.
        newer_version = f"{major}.{minor}.{int(build) + 1}"

        # In this order: the Windows version stays at Windows 10 for the rest.
        refused = {"Windows 7": ("win7", package),
                   "the 32-bit package on 64-bit Windows": ("win10", windows_path(os.environ["TAVRIN_MSI_X86"]))}
        for what, (windows, msi) in refused.items():
            with self.subTest(refused=what):
                self.set_windows_version(windows)
                result, _ = self.msiexec("/i", msi)
                self.assertEqual(result.returncode, INSTALL_FAILURE, result.stderr)
                self.assert_not_installed(registration=False)

        result, log = self.msiexec("/i", package)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_installed(os.path.join(os.environ["TAVRIN_MSI_STAGE"], "x64"), version)
        self.assert_firewall_actions(log, ADDS)
        self.assertEqual(log.properties.get("TavrinFirewallProfiles"), "Domain,Private")

        self.assert_host_shows_the_installed_module()

        newer, newer_payload = self.build_newer_package(newer_version)
        result, log = self.msiexec("/i", windows_path(newer), "FIREWALL_PUBLIC=1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("RemoveExistingProducts", log.started)
        self.assert_installed(newer_payload, newer_version)
        self.assert_firewall_actions(log, ADDS)
        self.assertEqual(log.properties.get("TavrinFirewallProfiles"), "Domain,Private,Public")

        result, _ = self.msiexec("/i", package)
        self.assertEqual(result.returncode, INSTALL_FAILURE, "an older version is refused over a newer one")
        self.assert_installed(newer_payload, newer_version)

        result, log = self.msiexec("/x", windows_path(newer))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_not_installed()
        self.assert_firewall_actions(log, REMOVES)

    def test_settings_as_properties(self):
        """Wine's msiexec shows no launch condition's message (nor logs it) when it refuses an
        install: the log shows which setting's check failed; the messages are in the package's
        LaunchCondition table, which Windows shows (or logs with /qn)."""
        self.set_windows_version("win10")
        package = windows_path(os.environ["TAVRIN_MSI_X64"])
        settings = "HKLM\\Software\\Tavrin"
        # Set by hand before any install: the package neither writes it nor removes it.
        result = nsis_test.run("reg", "add", settings, "/v", "Bluetooth", "/d", "Off", "/f", "/reg:64")
        self.assertEqual(result.returncode, 0, result.stderr)
        by_hand = {"Bluetooth": ("REG_SZ", "Off")}
        refused = [("PAIRING", "Sometimes"), ("ALLOWLOOPBACK", "2"), ("ALLOWEDNETWORKS", "10.0.0.0/33"),
                   ("ALLOWEDNETWORKS", "10.0.0.0/8,192.168.1.256")]
        for name, value in refused:
            with self.subTest(refused=f"{name}={value}"):
                result, log = self.msiexec("/i", package, "DISCOVERY=Off", f"{name}={value}")
                self.assertEqual(result.returncode, INSTALL_FAILURE, result.stderr)
                self.assertEqual(log.properties.get(f"TAVRINBAD_{name}"), "1")
                self.assert_not_installed(registration=False)
                self.assertEqual(nsis_test.registry_values(settings), by_hand, "no setting written")

        # Choices in any case are written as the module's table spells them, switches as DWORDs.
        result, _ = self.msiexec("/i", package, "PAIRING=atthepc", "ALLOWEDNETWORKS=10.0.0.0/8;192.168.1.0/24",
                                 "ALLOWLOOPBACK=On", "DISCOVERY=off")
        self.assertEqual(result.returncode, 0, result.stderr)
        written = {**by_hand, "Pairing": ("REG_SZ", "AtThePc"), "AllowedNetworks": ("REG_SZ", "10.0.0.0/8;192.168.1.0/24"),
                   "AllowLoopback": ("REG_DWORD", "0x1"), "Discovery": ("REG_SZ", "Off")}
        self.assertEqual(nsis_test.registry_values(settings), written)

        # An upgrade keeps what it is not given and writes what it is.
        version = os.environ["TAVRIN_VERSION"]
        major, minor, build = version.split(".")[:3]
        newer, _ = self.build_newer_package(f"{major}.{minor}.{int(build) + 1}")
        result, log = self.msiexec("/i", windows_path(newer), "PAIRING=Off", "BLUETOOTHREQUIRESPAIREDDEVICE=false")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("RemoveExistingProducts", log.started)
        written.update({"Pairing": ("REG_SZ", "Off"), "BluetoothRequiresPairedDevice": ("REG_DWORD", "0x0")})
        self.assertEqual(nsis_test.registry_values(settings), written)

        result, _ = self.msiexec("/x", windows_path(newer))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(nsis_test.registry_values(settings), by_hand, "only the values the package wrote are removed")

        # A key left empty goes with the last value.
        result = nsis_test.run("reg", "delete", settings, "/v", "Bluetooth", "/f", "/reg:64")
        self.assertEqual(result.returncode, 0, result.stderr)
        for command in (("/i", package, "BLUETOOTH=Off"), ("/x", package)):
            result, _ = self.msiexec(*command)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNone(nsis_test.registry_value(settings), "the emptied key is removed")


if __name__ == "__main__":
    # windows_msi fails where it cannot build them, and skips without the i686 module.
    if not all(os.path.isfile(os.environ[name]) for name in ("TAVRIN_MSI_X64", "TAVRIN_MSI_X86")):
        print("skipped: the packages were not built (windows_msi)")
        sys.exit(77)
    unittest.main()
