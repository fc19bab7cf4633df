"""The MSI packages' tables as msitools reads them: the payload of each bitness in its System32, the
credential provider's registration, a fixed UpgradeCode with major-upgrade rows, a per-machine
product of the project's version, and the custom actions of the firewall and the update task with
their commands, types and place in the install sequence, and the module's settings as public
properties (tools/installer/settings.txt). Standard library only.

Environment (set by CTest): TAVRIN_MSIINFO and TAVRIN_WIXL (skipped without them), TAVRIN_MSI_X64,
TAVRIN_MSI_X86, TAVRIN_MSI_STAGE (the folder with the packages' payload, x64/ and x86/),
TAVRIN_CLSID (uppercase, no braces), TAVRIN_VERSION, TAVRIN_INSTALLER_SETTINGS (settings.txt).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

# Written out here on purpose: a package whose UpgradeCode changed would install beside the versions
# already installed instead of replacing them.
PACKAGES = {
    "x64": {"msi": "TAVRIN_MSI_X64", "upgrade_code": "{C12E134B-56EE-4AEA-98F1-88CEBF3734AC}",
            "folder": "System64Folder", "win64": True, "template": "x64;1033"},
    "x86": {"msi": "TAVRIN_MSI_X86", "upgrade_code": "{D1008620-ECC5-4E67-9D86-A7236C9F82E2}",
            "folder": "SystemFolder", "win64": False, "template": "Intel;1033"},
}
PAYLOAD = ("TavrinCredentialProvider.dll", "TavrinUpdate.exe", "TavrinUpdateTask.xml")
HKLM = "2"

# Bits of CustomAction.Type and Component.Attributes (Windows Installer).
EXE_FROM_PROPERTY = 50
SET_PROPERTY = 51
IGNORE_EXIT_CODE = 0x40
ROLLBACK = 0x100
IN_SCRIPT = 0x400
NO_IMPERSONATE = 0x800
COMPONENT_64BIT = 0x100
# Upgrade.Attributes
ONLY_DETECT = 0x2
VERSION_MIN_INCLUSIVE = 0x100
VERSION_MAX_INCLUSIVE = 0x200

JSCRIPT_FROM_PROPERTY = 53
COMPONENT_REGISTRY_KEY_PATH = 0x4
LOCATOR_RAW = 2
LOCATOR_64BIT = 0x10
SETTINGS_KEY = "SOFTWARE\\Tavrin"
# Where the installers note the settings they wrote.
SETTINGS_RECORD = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrin"


def installer_settings():
    """settings.txt: [(name, kind)]."""
    with open(os.environ["TAVRIN_INSTALLER_SETTINGS"], encoding="utf-8") as lines:
        return [tuple(line.split()[:2]) for line in lines if line[:1].isalpha()]


POWERSHELL_PREFIX = "-NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "
RULES = {"Tcp": "Tavrin (TCP 4009)", "Udp": "Tavrin (UDP 4009)"}


def tool_missing(name):
    value = os.environ.get(name, "")
    return not value or value.endswith("-NOTFOUND") or shutil.which(value) is None


def table(msi, name):
    """The rows of one table as dicts (msiinfo export: column names, types, table name, rows)."""
    result = subprocess.run([os.environ["TAVRIN_MSIINFO"], "export", msi, name], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"msiinfo export {msi} {name}: {result.stderr}")
    lines = result.stdout.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def formatted(text, properties):
    """A Formatted column as the installer expands it when it writes the install script: each
    [Property] replaced by its value (values that hold no brackets themselves)."""
    def value(match):
        if match.group(1) not in properties:
            raise AssertionError(f"[{match.group(1)}] names no property")
        return properties[match.group(1)]
    return re.sub(r"\[(\w+)\]", value, text)


def powershell_statements(command_line):
    """The cmdlets that a powershell.exe command line runs, each as (name, {parameter: value}), or
    None where the line is not the expected -Command of one quoted statement list."""
    script = command_line.removeprefix(POWERSHELL_PREFIX)
    if script == command_line or not re.fullmatch(r'"[^"]*"', script):
        return None
    statements = []
    for statement in script[1:-1].split("; "):
        match = re.fullmatch(r"([\w-]+)((?: -\w+ (?:'[^']*'|[^\s']+))+)", statement)
        if match is None:
            return None
        statements.append((match.group(1), dict(re.findall(r" -(\w+) ('[^']*'|\S+)", match.group(2)))))
    return statements


class MsiTables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = {arch: {"msi": os.environ[package["msi"]]} for arch, package in PACKAGES.items()}

    def rows(self, arch, name):
        cached = self.db[arch]
        if name not in cached:
            cached[name] = table(cached["msi"], name)
        return cached[name]

    def sequence(self, arch):
        """InstallExecuteSequence as {action: (number, condition)}."""
        return {row["Action"]: (int(row["Sequence"]), row["Condition"])
                for row in self.rows(arch, "InstallExecuteSequence")}

    def components(self, arch):
        return {row["Component"]: row for row in self.rows(arch, "Component")}

    def assert_in_system_folder(self, arch, component):
        package = PACKAGES[arch]
        row = self.components(arch)[component]
        self.assertEqual(row["Directory_"], package["folder"], component)
        self.assertEqual(bool(int(row["Attributes"]) & COMPONENT_64BIT), package["win64"], f"{component} is 64-bit")
        featured = {row["Component_"] for row in self.rows(arch, "FeatureComponents")}
        self.assertIn(component, featured, f"{component} belongs to a feature, so it is installed")

    def test_product_is_per_machine_with_the_project_version(self):
        codes = set()
        for arch, package in PACKAGES.items():
            with self.subTest(arch=arch):
                properties = {row["Property"]: row["Value"] for row in self.rows(arch, "Property")}
                for name, value in {"UpgradeCode": package["upgrade_code"], "ALLUSERS": "1",
                                    "ProductVersion": os.environ["TAVRIN_VERSION"], "ProductName": "Tavrin",
                                    "Manufacturer": "Orlenby", "ARPNOMODIFY": "1", "ARPNOREPAIR": "1"}.items():
                    self.assertEqual(properties.get(name), value, name)
                self.assertRegex(properties["ProductCode"], r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")
                codes.add(properties["ProductCode"])
                # Without these the server side of an install drops the upgrade search's results and
                # the command line's FIREWALL_PUBLIC.
                self.assertLessEqual({"WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED", "FIREWALL_PUBLIC"},
                                     set(properties["SecureCustomProperties"].split(";")))
                summary = subprocess.run([os.environ["TAVRIN_MSIINFO"], "suminfo", self.db[arch]["msi"]],
                                         capture_output=True, text=True, check=True).stdout
                self.assertIn(f"Template: {package['template']}\n", summary)
        self.assertEqual(len(codes), 2, "each package is a product of its own")

    def test_major_upgrade_and_launch_conditions(self):
        version = os.environ["TAVRIN_VERSION"]
        for arch, package in PACKAGES.items():
            with self.subTest(arch=arch):
                upgrade = {row["ActionProperty"]: row for row in self.rows(arch, "Upgrade")}
                self.assertEqual(set(upgrade), {"WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"})
                self.assertTrue(all(row["UpgradeCode"] == package["upgrade_code"] for row in upgrade.values()))
                older = upgrade["WIX_UPGRADE_DETECTED"]
                self.assertEqual((older["VersionMin"], older["VersionMax"]), ("", version))
                self.assertFalse(int(older["Attributes"]) & (ONLY_DETECT | VERSION_MAX_INCLUSIVE),
                                 "every older version is found and removed")
                newer = upgrade["WIX_DOWNGRADE_DETECTED"]
                self.assertEqual((newer["VersionMin"], newer["VersionMax"]), (version, ""))
                self.assertEqual(int(newer["Attributes"]) & (ONLY_DETECT | VERSION_MIN_INCLUSIVE), ONLY_DETECT,
                                 "a newer version is only detected")

                conditions = {row["Condition"] for row in self.rows(arch, "LaunchCondition")
                              if not row["Condition"].startswith("Installed OR NOT TAVRINBAD_")}  # the settings'
                expected = {"NOT WIX_DOWNGRADE_DETECTED", "Installed OR VersionNT >= 602",
                            'Installed OR NOT TAVRINNATIVEMACHINE ~= "ARM64"'}
                if not package["win64"]:
                    expected.add("Installed OR NOT VersionNT64")
                self.assertEqual(conditions, expected)

                # The native machine's name, from the machine's environment (HKLM\SYSTEM has one view).
                search = {row["Signature_"]: row for row in self.rows(arch, "RegLocator")}["NativeMachine"]
                self.assertEqual((search["Root"], search["Key"], search["Name"]),
                                 ("2", "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                  "PROCESSOR_ARCHITECTURE"))
                self.assertIn(("TAVRINNATIVEMACHINE", "NativeMachine"),
                              {(row["Property"], row["Signature_"]) for row in self.rows(arch, "AppSearch")})

                sequence = self.sequence(arch)
                self.assertLess(sequence["AppSearch"][0], sequence["LaunchConditions"][0])
                # The search sets the downgrade property before the conditions read it, and the older
                # version goes before this one's install script starts.
                self.assertLess(sequence["FindRelatedProducts"][0], sequence["LaunchConditions"][0])
                self.assertLess(sequence["InstallValidate"][0], sequence["RemoveExistingProducts"][0])
                self.assertLess(sequence["RemoveExistingProducts"][0], sequence["InstallInitialize"][0])

    def test_update_task_is_registered_after_its_definition_and_deleted_first_on_removal(self):
        deferred = IN_SCRIPT | NO_IMPERSONATE
        for arch, package in PACKAGES.items():
            with self.subTest(arch=arch):
                actions = {row["Action"]: row for row in self.rows(arch, "CustomAction")}
                sequence = self.sequence(arch)
                system = "C:\\Windows\\System32\\"  # what the folder's property holds on a PC
                self.assertEqual((actions["SetSchtasksPath"]["Source"], actions["SetSchtasksPath"]["Target"]),
                                 ("TavrinSchtasks", f"[{package['folder']}]schtasks.exe"))
                self.assertEqual(int(actions["SetSchtasksPath"]["Type"]), SET_PROPERTY)
                self.assertLess(sequence["SetSchtasksPath"][0], sequence["InstallInitialize"][0])
                cases = {  # action: (command, condition, bound: (after, before))
                    "UpdateTaskCreate": (f'/Create /TN "\\Tavrin\\Update" /XML "{system}TavrinUpdateTask.xml" /F',
                                         'NOT (REMOVE = "ALL")', ("InstallFiles", "InstallFinalize")),
                    "UpdateTaskDelete": ('/Delete /TN "\\Tavrin\\Update" /F', 'REMOVE = "ALL"',
                                         ("InstallInitialize", "RemoveFiles")),
                }
                for action, (command, condition, (after, before)) in cases.items():
                    row = actions[action]
                    # Deferred as the installer's own account; a failure fails no install.
                    self.assertEqual(int(row["Type"]), EXE_FROM_PROPERTY | deferred | IGNORE_EXIT_CODE, action)
                    self.assertEqual(row["Source"], "TavrinSchtasks", action)
                    self.assertEqual(formatted(row["Target"], {package["folder"]: system}), command, action)
                    number, found_condition = sequence[action]
                    self.assertEqual(found_condition, condition, action)
                    self.assertLess(sequence[after][0], number, action)
                    self.assertLess(number, sequence[before][0], action)

    def test_payload_is_the_staged_dlls_in_system32(self):
        extract = os.path.join(os.path.dirname(shutil.which(os.environ["TAVRIN_MSIINFO"])), "msiextract")
        for arch, package in PACKAGES.items():
            with self.subTest(arch=arch):
                files = {row["FileName"]: row for row in self.rows(arch, "File")}
                self.assertEqual(set(files), set(PAYLOAD))
                components = self.components(arch)
                for name, row in files.items():
                    self.assert_in_system_folder(arch, row["Component_"])
                    self.assertEqual(components[row["Component_"]]["KeyPath"], row["File"], name)
                directories = {row["Directory"]: row["Directory_Parent"] for row in self.rows(arch, "Directory")}
                self.assertEqual(directories[package["folder"]], "TARGETDIR")
                with tempfile.TemporaryDirectory() as work:
                    subprocess.run([extract, "-C", work, self.db[arch]["msi"]], check=True, capture_output=True)
                    for name in PAYLOAD:
                        with open(os.path.join(work, name), "rb") as packed, \
                                open(os.path.join(os.environ["TAVRIN_MSI_STAGE"], arch, name), "rb") as staged:
                            self.assertEqual(packed.read(), staged.read(), f"{name} is the staged {arch} file")

    def test_registration(self):
        clsid = "{" + os.environ["TAVRIN_CLSID"] + "}"
        expected = {
            (HKLM, f"SOFTWARE\\Classes\\CLSID\\{clsid}", "", "Tavrin"),
            # "#%" marks a REG_EXPAND_SZ in the Registry table.
            (HKLM, f"SOFTWARE\\Classes\\CLSID\\{clsid}\\InprocServer32", "",
             "#%%SystemRoot%\\System32\\TavrinCredentialProvider.dll"),
            (HKLM, f"SOFTWARE\\Classes\\CLSID\\{clsid}\\InprocServer32", "ThreadingModel", "Apartment"),
            (HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\" + clsid,
             "", "Tavrin"),
            # The event source; "#" marks a REG_DWORD.
            (HKLM, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tavrin", "EventMessageFile",
             "#%%SystemRoot%\\System32\\TavrinCredentialProvider.dll"),
            (HKLM, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tavrin", "TypesSupported", "#7"),
        }
        for arch in PACKAGES:
            with self.subTest(arch=arch):
                rows = [row for row in self.rows(arch, "Registry")
                        if row["Key"] not in (SETTINGS_KEY, SETTINGS_RECORD)]  # the settings'
                self.assertEqual({(row["Root"], row["Key"], row["Name"], row["Value"]) for row in rows}, expected)
                for component in {row["Component_"] for row in rows}:
                    # The component's bitness picks the registry view the values go to.
                    self.assert_in_system_folder(arch, component)

    def test_data_folder_is_made_and_given_to_system(self):
        deferred = IN_SCRIPT | NO_IMPERSONATE
        folder = "C:\\ProgramData\\Tavrin\\"  # what the directory's property holds on a PC
        tail = ["/T", "/C", "/L", "/Q"]
        expected = {  # in this order, on every install and none on a removal
            "DataFolderToAdministrators": ["/setowner", "*S-1-5-32-544", *tail],
            "DataFolderReset": ["/reset", *tail],
            "DataFolderAccess": ["/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F",
                                 "/C", "/L", "/Q"],
            "DataFolderToSystem": ["/setowner", "*S-1-5-18", *tail],
        }
        for arch, package in PACKAGES.items():
            with self.subTest(arch=arch):
                directories = {row["Directory"]: row for row in self.rows(arch, "Directory")}
                self.assertEqual(directories["TavrinDataFolder"]["Directory_Parent"], "CommonAppDataFolder")
                self.assertEqual(directories["TavrinDataFolder"]["DefaultDir"], "Tavrin")
                self.assertIn(("TavrinDataFolder", "DataFolder"),
                              {(row["Directory_"], row["Component_"]) for row in self.rows(arch, "CreateFolder")})
                actions = {row["Action"]: row for row in self.rows(arch, "CustomAction")}
                sequence = self.sequence(arch)
                self.assertEqual((actions["SetIcaclsPath"]["Source"], actions["SetIcaclsPath"]["Target"]),
                                 ("TavrinIcacls", f"[{package['folder']}]icacls.exe"))
                numbers = []
                for action, arguments in expected.items():
                    row = actions[action]
                    self.assertEqual(int(row["Type"]), EXE_FROM_PROPERTY | deferred | IGNORE_EXIT_CODE, action)
                    self.assertEqual(row["Source"], "TavrinIcacls", action)
                    # The path is quoted and ends in "." so its last backslash escapes no quote.
                    command = formatted(row["Target"], {"TavrinDataFolder": folder})
                    self.assertEqual(command, f'"{folder}." ' + " ".join(arguments), action)
                    number, condition = sequence[action]
                    self.assertEqual(condition, 'NOT (REMOVE = "ALL")', action)
                    numbers.append(number)
                self.assertEqual(numbers, sorted(numbers))
                self.assertLess(max(sequence["CreateFolders"][0], sequence["InstallFiles"][0]), numbers[0])
                self.assertLess(numbers[-1], sequence["InstallFinalize"][0])

    def test_firewall_actions(self):
        deferred = IN_SCRIPT | NO_IMPERSONATE
        for arch, package in PACKAGES.items():
            with self.subTest(arch=arch):
                actions = {row["Action"]: row for row in self.rows(arch, "CustomAction")}
                sequence = self.sequence(arch)
                at = {action: number for action, (number, _) in sequence.items()}
                properties = {row["Property"]: row["Value"] for row in self.rows(arch, "Property")}

                # The programs' paths and the profiles, set before the install script is written.
                setters = {"SetNetshPath": ("TavrinNetsh", f"[{package['folder']}]netsh.exe", ""),
                           "SetPowerShellPath": ("TavrinPowerShell",
                                                 f"[{package['folder']}]WindowsPowerShell\\v1.0\\powershell.exe", ""),
                           "AddPublicProfile": ("TavrinFirewallProfiles", "Domain,Private,Public",
                                                'FIREWALL_PUBLIC = "1"')}
                for action, (target_property, value, condition) in setters.items():
                    row = actions[action]
                    # Immediate, with no elevation bit (which only a deferred action can use).
                    self.assertEqual(int(row["Type"]), SET_PROPERTY, action)
                    self.assertEqual((row["Source"], row["Target"]), (target_property, value))
                    self.assertEqual(sequence[action][1], condition, action)
                    self.assertLess(at["CostFinalize"], at[action])
                    self.assertLess(at[action], at["InstallInitialize"])
                self.assertEqual(properties["TavrinFirewallProfiles"], "Domain,Private")

                # The commands as written to the install script, without and with FIREWALL_PUBLIC=1.
                variants = {"Domain,Private": properties,
                            "Domain,Private,Public": dict(properties,
                                                          TavrinFirewallProfiles=actions["AddPublicProfile"]["Target"])}
                for protocol, rule in RULES.items():
                    delete = f'advfirewall firewall delete rule name="{rule}"'
                    cases = {  # action: (type, program property, command, condition)
                        f"Firewall{protocol}Add": (EXE_FROM_PROPERTY | deferred, "TavrinPowerShell", None,
                                                   "NOT Installed"),
                        f"Firewall{protocol}Rollback": (EXE_FROM_PROPERTY | deferred | ROLLBACK | IGNORE_EXIT_CODE,
                                                        "TavrinNetsh", delete, "NOT Installed"),
                        f"Firewall{protocol}Remove": (EXE_FROM_PROPERTY | deferred | IGNORE_EXIT_CODE,
                                                      "TavrinNetsh", delete, 'REMOVE = "ALL"'),
                    }
                    for action, (action_type, program, command, condition) in cases.items():
                        row = actions[action]
                        self.assertEqual(int(row["Type"]), action_type, action)
                        self.assertEqual(row["Source"], program, action)
                        if command is not None:
                            self.assertEqual(formatted(row["Target"], properties), command, action)
                        self.assertEqual(sequence[action][1], condition, action)
                    for profiles, values in variants.items():
                        add = formatted(actions[f"Firewall{protocol}Add"]["Target"], values)
                        # Rules of the name go first, so an install leaves exactly this one.
                        self.assertEqual(powershell_statements(add), [
                            ("Remove-NetFirewallRule", {"DisplayName": f"'{rule}'", "ErrorAction": "SilentlyContinue"}),
                            ("New-NetFirewallRule", {
                                "DisplayName": f"'{rule}'", "Group": "'Tavrin'", "Direction": "Inbound",
                                "Action": "Allow", "Program": "'%SystemRoot%\\System32\\LogonUI.exe'",
                                "Protocol": protocol.upper(), "LocalPort": "4009", "Profile": profiles,
                                "ErrorAction": "Stop"})], f"{action} for {profiles}: {add}")
                    # Added once the files and keys are in place; its rollback action is written to the
                    # script before it. Removed before the files and keys go.
                    add, rollback, remove = (at[f"Firewall{protocol}{kind}"] for kind in ("Add", "Rollback", "Remove"))
                    self.assertLess(max(at["InstallFiles"], at["WriteRegistryValues"]), rollback)
                    self.assertLess(rollback, add)
                    self.assertLess(add, at["InstallFinalize"])
                    self.assertLess(at["InstallInitialize"], remove)
                    self.assertLess(remove, min(at["RemoveFiles"], at["RemoveRegistryValues"]))
                data_folder = {"SetIcaclsPath", "DataFolderToAdministrators", "DataFolderReset", "DataFolderAccess",
                               "DataFolderToSystem"}  # test_data_folder_is_made_and_given_to_system
                # test_update_task_is_registered_after_its_definition_and_deleted_first_on_removal
                update_task = {"SetSchtasksPath", "UpdateTaskCreate", "UpdateTaskDelete"}
                self.assertEqual(set(actions), set(setters) | data_folder | update_task | {"TakeSettings"} | {
                    f"Firewall{protocol}{kind}" for protocol in RULES for kind in ("Add", "Rollback", "Remove")})

    def test_settings_are_public_properties(self):
        """Each setting: a secure public property, the stored value searched for raw in the package's
        registry view, a launch condition on its check, and a component that writes it only when
        there is a value and removes it on a removal when an install wrote it (what the check makes of the property is tested
        under Wine)."""
        for arch, package in PACKAGES.items():
            with self.subTest(arch=arch):
                properties = {row["Property"]: row["Value"] for row in self.rows(arch, "Property")}
                secure = set(properties["SecureCustomProperties"].split(";"))
                searches = {row["Property"]: row["Signature_"] for row in self.rows(arch, "AppSearch")}
                locators = {row["Signature_"]: row for row in self.rows(arch, "RegLocator")}
                conditions = {row["Condition"]: row["Description"] for row in self.rows(arch, "LaunchCondition")}
                components = {row["Component"]: row for row in self.rows(arch, "Component")}
                registry = {row["Name"]: row for row in self.rows(arch, "Registry") if row["Key"] == SETTINGS_KEY}
                record = {row["Name"]: row for row in self.rows(arch, "Registry") if row["Key"] == SETTINGS_RECORD}
                view = LOCATOR_64BIT if package["win64"] else 0
                for name, kind in installer_settings():
                    property = name.upper()
                    self.assertIn(property, secure, name)
                    locator = locators[searches[f"TAVRINSTORED_{property}"]]
                    self.assertEqual((locator["Root"], locator["Key"], locator["Name"], int(locator["Type"])),
                                     (HKLM, SETTINGS_KEY, name, LOCATOR_RAW | view), name)
                    # The note that an install wrote it, which an upgrade looks for, beside it.
                    locator = locators[searches[f"TAVRINWROTE_{property}"]]
                    self.assertEqual((locator["Root"], locator["Key"], locator["Name"], int(locator["Type"])),
                                     (HKLM, SETTINGS_RECORD, f"Setting {name}", LOCATOR_RAW | view), name)
                    note = record[f"Setting {name}"]
                    self.assertEqual((note["Root"], note["Value"]), (HKLM, "#1"), name)
                    message = conditions[f"Installed OR NOT TAVRINBAD_{property}"]
                    self.assertTrue(message.startswith(f"Tavrin cannot take {property}=[{property}]: it is "), message)
                    row = registry[name]
                    self.assertEqual((row["Root"], row["Value"]), (HKLM, f"[TAVRINVALUE_{property}]"), name)
                    component = components[row["Component_"]]
                    self.assertEqual(component["Condition"],
                                     f"TAVRINVALUE_{property} OR (REMOVE AND TAVRINWROTE_{property})", name)
                    self.assertEqual(component["KeyPath"], row["Registry"], name)
                    self.assertEqual(note["Component_"], row["Component_"], name)
                    bits = COMPONENT_REGISTRY_KEY_PATH | (COMPONENT_64BIT if package["win64"] else 0)
                    self.assertEqual(int(component["Attributes"]), bits, name)
                self.assertEqual(set(registry), {name for name, _ in installer_settings()})

                # The check runs the script its property holds, after the searches and before the
                # conditions, in both sequences, on an install only.
                action = {row["Action"]: row for row in self.rows(arch, "CustomAction")}["TakeSettings"]
                self.assertEqual((int(action["Type"]), action["Source"], action["Target"]),
                                 (JSCRIPT_FROM_PROPERTY, "TavrinSettingsScript", ""))
                self.assertNotIn("[", properties["TavrinSettingsScript"], "nothing the installer would format")
                for table_name in ("InstallUISequence", "InstallExecuteSequence"):
                    sequence = {row["Action"]: (int(row["Sequence"]), row["Condition"])
                                for row in self.rows(arch, table_name)}
                    self.assertEqual(sequence["TakeSettings"][1], "NOT Installed", table_name)
                    self.assertLess(sequence["AppSearch"][0], sequence["TakeSettings"][0], table_name)
                    self.assertLess(sequence["FindRelatedProducts"][0], sequence["TakeSettings"][0], table_name)
                    self.assertLess(sequence["TakeSettings"][0], sequence["LaunchConditions"][0], table_name)


if __name__ == "__main__":
    if tool_missing("TAVRIN_MSIINFO") or tool_missing("TAVRIN_WIXL"):
        print("skipped: msitools' msiinfo or wixl not found")
        sys.exit(77)
    # windows_msi fails where it cannot build them, and skips without the i686 module.
    if not all(os.path.isfile(os.environ[package["msi"]]) for package in PACKAGES.values()):
        print("skipped: the packages were not built (windows_msi)")
        sys.exit(77)
    unittest.main()
