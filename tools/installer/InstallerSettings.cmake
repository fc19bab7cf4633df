# The module's settings as the installers take them, from settings.txt (one line each): the pieces
# that tavrin.wxs.in, tavrin.nsi.in, install.ps1.in and uninstall.ps1.in name, so a setting added to
# the list reaches every installer.
#
# A network list is what the module reads: IPv4 networks (a.b.c.d or a.b.c.d/n, each part 0 to 255
# in at most three digits, n 0 to 32 in at most two), separated by commas, spaces, semicolons or
# tabs. The whole list's pattern for install.ps1; one network's for the MSI's check, which splits
# the list itself.
# Written without square brackets, which Windows Installer takes for a property's name where it
# formats text (as Wine does the script's property), and for the MSI without "$", which wixl's
# preprocessor takes for itself: the longest alternatives first, so a network's pattern, anchored at
# its start only, takes a whole network or leaves something over.
set(octet "(25(0|1|2|3|4|5)|2(0|1|2|3|4)\\d|(0|1)\\d\\d|\\d\\d?)")
set(network "${octet}\\.${octet}\\.${octet}\\.${octet}(\\/(3(0|1|2)|(0|1|2)\\d|\\d))?")
set(separator "(,| |;|\\t)")
set(TAVRIN_NETWORK_PATTERN "^${network}")
# \z: the very end, where .NET's "$" also matches before a final newline, which the module refuses.
set(TAVRIN_NETWORKS_PATTERN "^${separator}*(${network}(${separator}+${network})*)?${separator}*\\z")

function(tavrin_xml_escape variable text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# What each kind takes, as the messages of a refused value say it.
set(takes_Switch "1, 0, On, Off, true or false")
set(takes_Networks "IPv4 networks such as 192.168.1.0/24 or 10.0.0.5, separated by commas")

# Where every installer notes each setting it wrote (a value "Setting <NAME>" = 1), so that its
# uninstaller removes only those: the key of the NSIS installer's uninstall entry.
set(TAVRIN_SETTINGS_RECORD "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrin")

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/settings.txt setting_lines REGEX "^[A-Za-z]")
set(MSI_SETTINGS "")
set(MSI_SETTING_COMPONENTS "")
set(MSI_SETTING_REFS "")
set(NSIS_SETTINGS "")
set(PS_SETTING_PARAMETERS "")
set(PS_SETTING_KINDS "")
set(ps_names "")
set(script_list "")
foreach(line IN LISTS setting_lines)
  string(REGEX REPLACE " +" ";" words "${line}")
  list(POP_FRONT words name kind)
  string(TOUPPER "${name}" property)
  if(kind STREQUAL "Choice")
    list(JOIN words ", " takes)
    set(takes "one of ${takes} (in any case)")
    list(JOIN words "', '" ps_choices)
    set(ps_validation "[ValidateSet('${ps_choices}')]")
  elseif(kind STREQUAL "Switch")
    set(takes "${takes_Switch}")
    set(ps_validation "[ValidateSet('1', '0', 'On', 'Off', 'true', 'false')]")
  elseif(kind STREQUAL "Networks")
    set(takes "${takes_Networks}")
    set(ps_validation "[ValidatePattern('${TAVRIN_NETWORKS_PATTERN}')]")
  else()
    message(FATAL_ERROR "settings.txt: ${name} has the unknown kind ${kind}")
  endif()
  list(JOIN words " " choices)

  # MSI: the public property; the value stored before and the note that an install wrote it, so an
  # upgrade not given the property keeps what an earlier install wrote (and never takes over a value
  # set another way); the refusal of a bad value; the component that writes the value and its note
  # when there is a value to write, and removes both on a removal when an install wrote them (a
  # component whose condition is false is left alone, and Wine would remove the values of one it
  # never installed; tools/make-msi.sh gives it its condition).
  string(APPEND MSI_SETTINGS
    "    <Property Id=\"${property}\" Secure=\"yes\"/>\n"
    "    <Property Id=\"TAVRINSTORED_${property}\">\n"
    "      <RegistrySearch Id=\"Stored${name}\" Root=\"HKLM\" Key=\"SOFTWARE\\Tavrin\" Name=\"${name}\" Type=\"raw\" Win64=\"$(var.Win64)\"/>\n"
    "    </Property>\n"
    "    <Property Id=\"TAVRINWROTE_${property}\">\n"
    "      <RegistrySearch Id=\"Wrote${name}\" Root=\"HKLM\" Key=\"${TAVRIN_SETTINGS_RECORD}\" Name=\"Setting ${name}\" Type=\"raw\" Win64=\"$(var.Win64)\"/>\n"
    "    </Property>\n"
    "    <Condition Message=\"Tavrin cannot take ${property}=[${property}]: it is ${takes}. Nothing was installed.\">Installed OR NOT TAVRINBAD_${property}</Condition>\n")
  string(APPEND MSI_SETTING_COMPONENTS
    "      <Component Id=\"Setting${name}\" Guid=\"*\" Win64=\"$(var.Win64)\" Condition=\"TAVRINVALUE_${property} OR (REMOVE AND TAVRINWROTE_${property})\">\n"
    "        <RegistryValue Root=\"HKLM\" Key=\"SOFTWARE\\Tavrin\" Name=\"${name}\" Type=\"string\" Value=\"[TAVRINVALUE_${property}]\" KeyPath=\"yes\"/>\n"
    "        <RegistryValue Root=\"HKLM\" Key=\"${TAVRIN_SETTINGS_RECORD}\" Name=\"Setting ${name}\" Type=\"integer\" Value=\"1\"/>\n"
    "      </Component>\n")
  string(APPEND MSI_SETTING_REFS "      <ComponentRef Id=\"Setting${name}\"/>\n")
  string(STRIP "${name} ${kind} ${choices}" entry)
  list(APPEND script_list "${entry}")

  string(APPEND NSIS_SETTINGS "  !insertmacro \${MACRO} ${name} ${property} ${kind} \"${choices}\" \"${takes}\"\n")

  string(APPEND PS_SETTING_PARAMETERS ",\n    ${ps_validation}[string]$${name}")
  string(APPEND PS_SETTING_KINDS "    '${name}' = '${kind}'\n")
  list(APPEND ps_names "'${name}'")
endforeach()

list(JOIN ps_names ", " PS_SETTING_NAMES)

# The MSI's check, a JScript action run before the launch conditions (JScript: Windows Installer
# runs it without a program of ours). For each property given it sets TAVRINVALUE_<NAME> to the
# Registry table's form of the value (a choice as the table spells it, a switch as the DWORD #1 or
# #0, networks as given), or TAVRINBAD_<NAME> when the module would not take it; for one not given,
# on an upgrade, the value an earlier install wrote (read raw, so it is written back as it was). Its names stay
# clear of the Session object's members, which the script sees as globals.
list(JOIN script_list ";" script_list)
set(script [=[
var network = /@TAVRIN_NETWORK_PATTERN@/;
var upgrading = Session.Property("WIX_UPGRADE_DETECTED") != "";
var settings = "@script_list@".split(";");
while (settings.length) {
  var words = settings.shift().split(" ");
  var propertyName = words.shift().toUpperCase();
  var kind = words.shift();
  var given = Session.Property(propertyName);
  var value = "";
  if (given == "") {
    if (upgrading && Session.Property("TAVRINWROTE_" + propertyName) != "") {
      value = Session.Property("TAVRINSTORED_" + propertyName);
    }
  } else {
    var lower = given.toLowerCase();
    if (kind == "Choice") {
      while (words.length) {
        var choice = words.shift();
        if (choice.toLowerCase() == lower) value = choice;
      }
    } else if (kind == "Switch") {
      if (lower == "1" || lower == "on" || lower == "true") value = "#1";
      if (lower == "0" || lower == "off" || lower == "false") value = "#0";
    } else {
      var items = given.split(/,| |;|\t/);
      value = given;
      while (items.length) {
        var item = items.shift();
        if (item.replace(network, "") != "") value = "";
      }
    }
    if (value == "") Session.Property("TAVRINBAD_" + propertyName) = "1";
  }
  Session.Property("TAVRINVALUE_" + propertyName) = value;
}
]=])
string(CONFIGURE "${script}" script @ONLY)
string(REPLACE "\n" " " script "${script}")
tavrin_xml_escape(MSI_SETTINGS_SCRIPT "${script}")
