#include "policy_templates.h"

#include <cctype>
#include <cstddef>

namespace tavrin::policy {

namespace {

constexpr char kNamespace[] = "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions";
constexpr char kRootAttributes[] =
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " revision=\"1.0\" schemaVersion=\"1.0\"";

// Text as XML element content or attribute value.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// "BluetoothRequiresPairedDevice" as a title: "Bluetooth requires paired device".
std::string Title(const std::string& name) {
  std::string title;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (i > 0 && std::isupper(c)) {
      title += ' ';
      title += static_cast<char>(std::tolower(c));
    } else {
      title += name[i];
    }
  }
  return title;
}

std::size_t DefaultChoice(const SettingDefinition& setting) {
  for (std::size_t i = 0; i < setting.choices.size(); ++i) {
    if (std::string(setting.choices[i]) == setting.defaultValue) return i;
  }
  return 0;
}

// What the policy's three states leave in the registry, for its explanation.
std::string StatesText(const SettingDefinition& setting) {
  const std::string name = setting.name;
  const std::string where = std::string("HKLM\\") + kPolicyKey;
  const std::string machine = "the value under HKLM\\SOFTWARE\\Tavrin, if any, or the default";
  if (setting.kind == SettingKind::Switch) {
    return "Enabled writes the REG_DWORD value " + name + " = 1 under " + where +
           ", Disabled writes 0; either wins over " + "HKLM\\SOFTWARE\\Tavrin. Not configured: " + machine + " (" +
           setting.defaultValue + ") holds.";
  }
  const std::string defaultText = *setting.defaultValue == '\0' ? "empty" : setting.defaultValue;
  return "Enabled writes the REG_SZ value " + name + " under " + where + ", which wins over HKLM\\SOFTWARE\\Tavrin. " +
         "Disabled or Not configured: the policy key holds no " + name + ", so " + machine + " (" + defaultText +
         ") holds.";
}

void AddString(std::string& out, const std::string& id, const std::string& text) {
  out += "      <string id=\"" + id + "\">" + Escaped(text) + "</string>\n";
}

}  // namespace

std::string AdmxText(std::span<const SettingDefinition> settings) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out += "<policyDefinitions" + std::string(kRootAttributes) + " xmlns=\"" + kNamespace + "\">\n";
  out += "  <policyNamespaces>\n";
  out += "    <target prefix=\"tavrin\" namespace=\"Tavrin.Policies.Tavrin\" />\n";
  out += "  </policyNamespaces>\n";
  out += "  <resources minRequiredRevision=\"1.0\" />\n";
  out += "  <supportedOn>\n    <definitions>\n";
  out += "      <definition name=\"SUPPORTED_Tavrin\" displayName=\"$(string.SUPPORTED_Tavrin)\" />\n";
  out += "    </definitions>\n  </supportedOn>\n";
  out += "  <categories>\n";
  out += "    <category name=\"Tavrin\" displayName=\"$(string.Tavrin)\" explainText=\"$(string.Tavrin_Explain)\" />\n";
  out += "  </categories>\n";
  out += "  <policies>\n";
  for (const SettingDefinition& setting : settings) {
    const std::string name = setting.name;
    out += "    <policy name=\"" + name + "\" class=\"Machine\" displayName=\"$(string." + name +
           ")\" explainText=\"$(string." + name + "_Explain)\"";
    if (setting.kind != SettingKind::Switch) out += " presentation=\"$(presentation." + name + ")\"";
    out += " key=\"" + Escaped(kPolicyKey) + "\"";
    if (setting.kind == SettingKind::Switch) out += " valueName=\"" + name + "\"";
    out += ">\n";
    out += "      <parentCategory ref=\"Tavrin\" />\n";
    out += "      <supportedOn ref=\"SUPPORTED_Tavrin\" />\n";
    switch (setting.kind) {
      case SettingKind::Switch:
        out += "      <enabledValue>\n        <decimal value=\"1\" />\n      </enabledValue>\n";
        out += "      <disabledValue>\n        <decimal value=\"0\" />\n      </disabledValue>\n";
        break;
      case SettingKind::Choice:
        out += "      <elements>\n";
        out += "        <enum id=\"" + name + "\" valueName=\"" + name + "\" required=\"true\">\n";
        for (const char* choice : setting.choices) {
          out += "          <item displayName=\"$(string." + name + "_" + choice + ")\">\n";
          out += "            <value>\n              <string>" + Escaped(choice) + "</string>\n            </value>\n";
          out += "          </item>\n";
        }
        out += "        </enum>\n      </elements>\n";
        break;
      case SettingKind::Networks:
        // Far below what the module reads of a value; a text box holds at most 1023 characters.
        out += "      <elements>\n";
        out += "        <text id=\"" + name + "\" valueName=\"" + name + "\" maxLength=\"1023\" />\n";
        out += "      </elements>\n";
        break;
    }
    out += "    </policy>\n";
  }
  out += "  </policies>\n";
  out += "</policyDefinitions>\n";
  return out;
}

std::string AdmlText(std::span<const SettingDefinition> settings) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out += "<policyDefinitionResources" + std::string(kRootAttributes) + " xmlns=\"" + kNamespace + "\">\n";
  out += "  <displayName>Tavrin</displayName>\n";
  out +=
      "  <description>The settings of the Tavrin credential provider, which lets a paired phone sign in to or "
      "unlock the PC.</description>\n";
  out += "  <resources>\n    <stringTable>\n";
  AddString(out, "SUPPORTED_Tavrin", "Windows 8 or later, with Tavrin installed");
  AddString(out, "Tavrin", "Tavrin");
  AddString(out, "Tavrin_Explain",
            "The settings of the Tavrin credential provider. The module reads them each time the sign-in or lock "
            "screen starts; a policy wins over the same value under HKLM\\SOFTWARE\\Tavrin.");
  for (const SettingDefinition& setting : settings) {
    const std::string name = setting.name;
    AddString(out, name, Title(name));
    AddString(out, name + "_Explain", std::string(setting.explanation) + "\n\n" + StatesText(setting));
    for (const char* choice : setting.choices) AddString(out, name + "_" + choice, choice);
  }
  out += "    </stringTable>\n    <presentationTable>\n";
  for (const SettingDefinition& setting : settings) {
    const std::string name = setting.name;
    if (setting.kind == SettingKind::Switch) continue;
    out += "      <presentation id=\"" + name + "\">\n";
    if (setting.kind == SettingKind::Choice) {
      out += "        <dropdownList refId=\"" + name + "\" noSort=\"true\" defaultItem=\"" +
             std::to_string(DefaultChoice(setting)) + "\">" + Escaped(Title(name)) + ":</dropdownList>\n";
    } else {
      out += "        <textBox refId=\"" + name + "\">\n          <label>" + Escaped(Title(name)) +
             ":</label>\n        </textBox>\n";
    }
    out += "      </presentation>\n";
  }
  out += "    </presentationTable>\n  </resources>\n";
  out += "</policyDefinitionResources>\n";
  return out;
}

}  // namespace tavrin::policy
