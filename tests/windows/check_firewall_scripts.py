"""The firewall steps of the configured PowerShell scripts, read rather than run (there is no
PowerShell on the build machine; the NSIS installer's netsh commands are checked under Wine by
installer_under_wine.py): every New-NetFirewallRule and Remove-NetFirewallRule call, in the order
the script makes them, with its parameters, against one table of both scripts. Standard library only.

    check_firewall_scripts.py INSTALLER_FOLDER    (the build's installer/, holding install.ps1 and
                                                   uninstall.ps1)
"""

import re
import sys
from pathlib import Path

NAMES = ["Tavrin (TCP 4009)", "Tavrin (UDP 4009)"]
# Without -ErrorAction SilentlyContinue a removal that finds no rule (a first install) stops the
# script, which runs with $ErrorActionPreference = 'Stop'.
REMOVE = [("Remove-NetFirewallRule", {"Group": ["Tavrin"], "ErrorAction": ["SilentlyContinue"]}),
          ("Remove-NetFirewallRule", {"DisplayName": NAMES, "ErrorAction": ["SilentlyContinue"]})]


def new_rule(protocol):
    return ("New-NetFirewallRule", {
        "DisplayName": [f"Tavrin ({protocol} 4009)"], "Group": ["Tavrin"], "Direction": ["Inbound"],
        "Action": ["Allow"], "Protocol": [protocol], "LocalPort": ["4009"],
        "Program": ["%SystemRoot%\\System32\\LogonUI.exe"], "Profile": ["$profiles"]})


# Removal first, so a reinstall leaves exactly two rules; the uninstaller adds none.
EXPECTED = {
    "install.ps1": REMOVE + [new_rule("TCP"), new_rule("UDP")],
    "uninstall.ps1": REMOVE,
}
# The profiles the rules get: Domain and Private, and Public only with the switch.
INSTALL_STATEMENTS = [
    "param([switch]$IncludePublicProfile,",
    "$profiles = @('Domain', 'Private')",
    "if ($IncludePublicProfile) { $profiles += 'Public' }",
]

CALL = re.compile(r"\b((?:New|Remove)-NetFirewallRule)\b([^|\r\n]*)")
# A parameter's value: quoted or bare words, separated by commas.
WORD = r"'[^']*'|[^\s',]+"
PARAMETER = re.compile(rf"-(\w+)\s+((?:{WORD})(?:\s*,\s*(?:{WORD}))*)")


def calls(text):
    found = []
    for match in CALL.finditer(text):
        parameters = {name: [value.strip("'") for value in re.findall(WORD, values)]
                      for name, values in PARAMETER.findall(match.group(2))}
        found.append((match.group(1), parameters))
    return found


def main():
    folder = Path(sys.argv[1])
    failures = []
    for script, expected in EXPECTED.items():
        text = (folder / script).read_text(encoding="utf-8")
        found = calls(text)
        if found != expected:
            failures.append(f"{script}: firewall calls\n  found    {found}\n  expected {expected}")
        lines = {line.strip() for line in text.splitlines()}
        for statement in INSTALL_STATEMENTS if script == "install.ps1" else []:
            if statement not in lines:
                failures.append(f"{script}: lacks the statement {statement}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("ok: the firewall steps of", ", ".join(EXPECTED))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
