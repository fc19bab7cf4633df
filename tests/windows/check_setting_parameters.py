"""The settings' parameters of the configured install.ps1 and the list uninstall.ps1 removes, read
rather than run (there is no PowerShell on the build machine, nor in Wine): a parameter for each
setting of tools/installer/settings.txt, checked as the module reads it (ValidateSet for a choice,
in PowerShell's default any case; the six spellings for a switch; the network list's pattern, tried
here on a table of lists the module takes and refuses), and uninstall.ps1 naming every setting.
Standard library only.

    check_setting_parameters.py SETTINGS_TXT INSTALLER_FOLDER
"""

import re
import sys
import unittest
from pathlib import Path

SWITCH = ["1", "0", "On", "Off", "true", "false"]
# Lists of networks as the module reads them (base/module_settings.cpp): taken and refused.
TAKEN = ["10.0.0.0/8", "10.0.0.0/8, 192.168.1.0/24", "10.0.0.0/8;10.1.0.0/16\t10.2.0.0/16", "1.2.3.4",
         "255.255.255.255/32", "007.1.1.1/07", "0.0.0.0/0", "10.0.0.255", " , ", "10.0.0.0/8,,"]
REFUSED = ["10.0.0.0/33", "192.168.1.256", "1.2.3", "1.2.3.4/", "1.2.3.4/032", "1.2.3.4.5", "x", "1.2.3.4/8x",
           "10.0.0.0/8,192.168.1.256", "1.2.3.4 /8", "1.2.3.4\n"]


class SettingParameters(unittest.TestCase):
    def setUp(self):
        with open(sys.argv[1], encoding="utf-8") as lines:
            self.settings = [line.split() for line in lines if line[:1].isalpha()]
        folder = Path(sys.argv[2])
        self.install = (folder / "install.ps1").read_text(encoding="utf-8")
        self.uninstall = (folder / "uninstall.ps1").read_text(encoding="utf-8")
        block = re.search(r"^param\((.*?)\)\r?$", self.install, re.M | re.S)
        self.assertIsNotNone(block, "install.ps1 has a param block")
        self.parameters = {name: validation for validation, name in re.findall(
            r"(\[Validate\w+\(.*?\)\])\[string\]\$(\w+)", block.group(1))}

    def test_every_setting_is_a_checked_parameter(self):
        self.assertEqual(set(self.parameters), {name for name, *_ in self.settings})
        for name, kind, *choices in self.settings:
            with self.subTest(name):
                validation = self.parameters[name]
                if kind == "Networks":
                    self.assertTrue(validation.startswith("[ValidatePattern('"), validation)
                    continue
                self.assertEqual(validation, "[ValidateSet(" + ", ".join(f"'{word}'" for word in
                                                                        (choices if kind == "Choice" else SWITCH)) + ")]")
        # Written as the module reads them: a switch as a DWORD 1 or 0, the others as text.
        self.assertIn("$on = [int](@('1', 'On', 'true') -contains $value)", self.install)

    def test_network_pattern_is_the_modules_rule(self):
        (name,) = [name for name, kind, *_ in self.settings if kind == "Networks"]
        pattern = re.fullmatch(r"\[ValidatePattern\('(.*)'\)\]", self.parameters[name]).group(1)
        # .NET's IgnoreCase, as ValidatePattern uses it; its "\z" (the very end, where "$" would also
        # match before a final newline) is Python's "\Z".
        self.assertTrue(pattern.endswith("\\z"), pattern)
        pattern = pattern.replace("\\z", "\\Z")
        for value in TAKEN + REFUSED:
            with self.subTest(value=value):
                self.assertEqual(re.search(pattern, value, re.I) is not None, value in TAKEN)

    def test_uninstaller_removes_every_setting(self):
        listed = re.search(r"foreach \(\$name in @\(@?(.*?)\)\)", self.uninstall)
        self.assertIsNotNone(listed, "uninstall.ps1 goes through the settings")
        self.assertEqual(re.findall(r"'(\w+)'", listed.group(1)), [name for name, *_ in self.settings])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + ["-v"])
