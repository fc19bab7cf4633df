#include "user_spec.h"

#include <set>

namespace tavrin::logonui {

namespace {

WideString MadeUpSid(std::size_t index) {
  // A local account's SID shape, with a fixed machine part: unique within the array, stable
  // between runs.
  return WidenAscii("S-1-5-21-1000000000-2000000000-3000000000-" + std::to_string(1001 + index));
}

void FillDefaults(const WideString& computerName, std::size_t index, WindowsUserSpec& user) {
  if (user.displayName.empty()) user.displayName = user.name;
  if (user.qualifiedName.empty()) user.qualifiedName = computerName + u"\\" + user.name;
  if (user.sid.empty()) user.sid = MadeUpSid(index);
}

}  // namespace

bool ParseUserSpec(const std::string& text, const WideString& computerName, std::size_t index, WindowsUserSpec& out,
                   std::string& error) {
  out = WindowsUserSpec{};
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.front().empty() || parts.front().find('=') != std::string::npos) {
    error = "--user " + text + ": SPEC starts with the user's name";
    return false;
  }
  if (!FromUtf8(parts.front(), out.name)) {
    error = "--user " + text + ": not UTF-8 text";
    return false;
  }
  std::set<std::string> seen;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const std::size_t equals = part.find('=');
    const std::string key = part.substr(0, equals);
    if (!seen.insert(key).second) {
      error = "--user " + text + ": " + key + " given twice";
      return false;
    }
    if (key == "online" && equals == std::string::npos) {
      out.online = true;
      continue;
    }
    WideString* target = key == "display"     ? &out.displayName
                         : key == "qualified" ? &out.qualifiedName
                         : key == "sid"       ? &out.sid
                                              : nullptr;
    if (target == nullptr || equals == std::string::npos) {
      error = "--user " + text + ": unknown part '" + part + "' (display=, qualified=, online, sid=)";
      return false;
    }
    const std::string value = part.substr(equals + 1);
    if (value.empty() || !FromUtf8(value, *target)) {
      error = "--user " + text + ": " + key + " needs a UTF-8 text";
      return false;
    }
  }
  FillDefaults(computerName, index, out);
  return true;
}

WindowsUserSpec DefaultUser(const WideString& loginName, const WideString& computerName) {
  WindowsUserSpec user;
  user.name = loginName;
  FillDefaults(computerName, 0, user);
  return user;
}

}  // namespace tavrin::logonui
