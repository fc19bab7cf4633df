"""The shipped Group Policy templates against the module's settings table.

The templates must be exactly what the generator makes from the table, well-formed, consistent
with their resources, and write only values the module reads, each meaning what the policy says.
TAVRIN_POLICY_TEMPLATES is the generator, TAVRIN_POLICY_DEFINITIONS the shipped folder."""

import os
import re
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
POLICY_KEY = "SOFTWARE\\Policies\\Tavrin"
GENERATOR = os.environ["TAVRIN_POLICY_TEMPLATES"]
FOLDER = os.environ["TAVRIN_POLICY_DEFINITIONS"]
ADMX = os.path.join(FOLDER, "Tavrin.admx")
ADML = os.path.join(FOLDER, "en-US", "Tavrin.adml")


def generated(what):
    return subprocess.run([GENERATOR, what], check=True, capture_output=True).stdout


def elements_of(policy):
    found = policy.find("p:elements", NS)
    return [] if found is None else list(found)


def module_reads(*values):
    """What the module takes from policy values given as NAME=dword:N or NAME=sz:TEXT: the settings
    as {name: value} in the table's order, and the problems it reports."""
    out = subprocess.run([GENERATOR, "read", *values], check=True, capture_output=True, text=True).stdout
    settings, problems = {}, []
    for line in out.splitlines():
        if line.startswith("problem: "):
            problems.append(line)
        else:
            name, _, value = line.partition("=")
            settings[name] = value
    return settings, problems


class Templates(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.admx = ElementTree.parse(ADMX).getroot()
        cls.adml = ElementTree.parse(ADML).getroot()
        cls.policies = cls.admx.findall("p:policies/p:policy", NS)
        cls.strings = {s.get("id"): s.text or "" for s in cls.adml.findall("p:resources/p:stringTable/p:string", NS)}
        cls.presentations = {p.get("id"): p for p in cls.adml.findall("p:resources/p:presentationTable/p:presentation", NS)}
        cls.defaults, problems = module_reads()
        assert not problems, problems

    def test_the_shipped_files_are_what_the_generator_makes_of_the_table(self):
        for path, what in ((ADMX, "admx"), (ADML, "adml")):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), generated(what),
                                 f"{path} is out of date: tavrin-policy-templates write tools/installer/PolicyDefinitions")

    def test_every_reference_resolves_and_every_element_has_its_presentation(self):
        self.assertEqual(self.admx.tag, "{%s}policyDefinitions" % NS["p"])
        self.assertEqual(self.adml.tag, "{%s}policyDefinitionResources" % NS["p"])
        categories = {c.get("name") for c in self.admx.findall("p:categories/p:category", NS)}
        supported = {d.get("name") for d in self.admx.findall("p:supportedOn/p:definitions/p:definition", NS)}
        with open(ADMX, encoding="utf-8") as f:
            text = f.read()
        for reference in re.findall(r"\$\(string\.([^)]*)\)", text):
            self.assertIn(reference, self.strings, "a string the resources lack")
        names = [p.get("name") for p in self.policies]
        self.assertEqual(len(names), len(set(names)), "policy names are unique")
        for policy in self.policies:
            name = policy.get("name")
            with self.subTest(policy=name):
                self.assertEqual(policy.get("class"), "Machine")
                self.assertEqual(policy.get("key"), POLICY_KEY)
                self.assertIn(policy.find("p:parentCategory", NS).get("ref"), categories)
                self.assertIn(policy.find("p:supportedOn", NS).get("ref"), supported)
                self.assertTrue(self.strings[name].strip() and self.strings[name + "_Explain"].strip())
                elements = elements_of(policy)
                presentation = policy.get("presentation")
                if not elements:
                    self.assertIsNone(presentation, "a policy without elements shows no presentation")
                    continue
                shown = self.presentations[re.fullmatch(r"\$\(presentation\.(.*)\)", presentation).group(1)]
                self.assertEqual(sorted(e.get("id") for e in elements), sorted(c.get("refId") for c in shown),
                                 "each element has exactly one control")

    def written_values(self, policy):
        """Every (valueName, NAME=type:value) the policy can write; a text box gets sample texts."""
        if policy.get("valueName"):
            for state in ("p:enabledValue", "p:disabledValue"):
                yield policy.get("valueName"), "dword:" + policy.find(state + "/p:decimal", NS).get("value")
        for element in elements_of(policy):
            name = element.get("valueName")
            if element.tag.endswith("}enum"):
                for item in element.findall("p:item", NS):
                    yield name, "sz:" + item.find("p:value/p:string", NS).text
            elif element.tag.endswith("}text"):
                for sample in ("", "192.168.10.0/24", "192.168.10.0/24, 10.20.0.0/16"):
                    yield name, "sz:" + sample
            else:
                self.fail(f"an element the module has no reading for: {element.tag}")

    def test_policies_write_exactly_the_values_the_module_reads(self):
        written = [name for policy in self.policies for name, _ in self.written_values(policy)]
        self.assertEqual(list(dict.fromkeys(written)), list(self.defaults),
                         "one policy per setting, in the table's order")

    def test_every_value_a_policy_writes_is_taken_as_written_and_leaves_the_rest_alone(self):
        canonical = {"": "", "192.168.10.0/24": "192.168.10.0/24",
                     "192.168.10.0/24, 10.20.0.0/16": "192.168.10.0/24,10.20.0.0/16"}
        for policy in self.policies:
            for name, value in self.written_values(policy):
                with self.subTest(value=f"{name}={value}"):
                    settings, problems = module_reads(f"{name}={value}")
                    self.assertEqual(problems, [])
                    text = value.split(":", 1)[1]
                    self.assertEqual(settings[name], canonical.get(text, text) if value.startswith("sz:") else text)
                    self.assertEqual({k: v for k, v in settings.items() if k != name},
                                     {k: v for k, v in self.defaults.items() if k != name})

    def test_each_list_opens_on_the_module_s_default(self):
        for policy in self.policies:
            for element in elements_of(policy):
                if not element.tag.endswith("}enum"):
                    continue
                with self.subTest(policy=policy.get("name")):
                    shown = self.presentations[policy.get("name")].find("p:dropdownList", NS)
                    item = element.findall("p:item", NS)[int(shown.get("defaultItem"))]
                    self.assertEqual(item.find("p:value/p:string", NS).text, self.defaults[element.get("valueName")])

    def test_a_value_no_policy_writes_is_refused_by_the_module(self):
        # The check above is only worth something if the reading can say no.
        for wrong in ("Pairing=sz:Closed", "Logging=dword:2", "AllowedNetworks=sz:10.0.0.0/33", "Discovery=dword:1"):
            with self.subTest(value=wrong):
                _, problems = module_reads(wrong)
                self.assertEqual(len(problems), 1, problems)


if __name__ == "__main__":
    unittest.main()
