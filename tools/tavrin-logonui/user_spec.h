#pragma once
#include <string>
#include <vector>

#include "platform/wide_text.h"

namespace tavrin::logonui {

// One Windows user of the user array, as --user describes it:
//   NAME[,display=TEXT][,qualified=DOMAIN\NAME][,online][,sid=TEXT]
struct WindowsUserSpec {
  WideString name;
  WideString displayName;    // default: the name
  WideString qualifiedName;  // default: COMPUTERNAME\NAME
  WideString sid;            // default: made up from the user's place in the array
  bool online = false;       // an online account instead of a local one
};

// Parses one SPEC. Defaults that need the computer name or the user's index are filled in.
// False with error set for an empty name, an unknown or repeated key, or text that is not UTF-8.
bool ParseUserSpec(const std::string& text, const WideString& computerName, std::size_t index, WindowsUserSpec& out,
                   std::string& error);

// The array without any --user: one local user named after the login name.
WindowsUserSpec DefaultUser(const WideString& loginName, const WideString& computerName);

}  // namespace tavrin::logonui
