#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/wide_text.h"

namespace tavrin {

// One setting as an administrator stored it, before the module reads any meaning into it.
struct StoredSetting {
  enum class Kind {
    Missing,   // not set: the setting's default holds
    Text,      // text (REG_SZ, or a line of the settings file), as UTF-8
    Number,    // a REG_DWORD
    Unusable,  // set, but of a type or size no setting takes
  };
  Kind kind = Kind::Missing;
  std::string text;
  std::uint32_t number = 0;
  // Where it was found, for a log line: the registry key or the settings file.
  std::string where;
};

// The settings of the given names, in their order. On Windows each is read from the policy key
// HKLM\SOFTWARE\Policies\Tavrin (Group Policy's; it wins when it holds the value) and otherwise
// from HKLM\SOFTWARE\Tavrin (an installer's or an administrator's), both writable only by
// administrators; names are the registry values' names. Natively they come from the file
// kSettingsFileName in dataFolder, one "Name=Value" line each (names case-insensitive, blank lines
// and lines starting with # ignored, at most kMaxSettingsFileBytes read).
std::vector<StoredSetting> ReadStoredSettings(std::span<const char* const> names, const WideString& dataFolder);

inline constexpr char16_t kSettingsFileName[] = u"settings.ini";
inline constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

}  // namespace tavrin
