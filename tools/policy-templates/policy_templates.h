#pragma once
#include <span>
#include <string>

#include "base/module_settings.h"

namespace tavrin::policy {

// The registry key every policy writes (under HKLM), the one the module reads first.
inline constexpr char kPolicyKey[] = "SOFTWARE\\Policies\\Tavrin";

// The administrative template Tavrin.admx: one machine policy per setting, in the category
// "Tavrin". A choice is a drop-down list writing its text (REG_SZ), a switch writes REG_DWORD 1
// when enabled and 0 when disabled, a list of networks is a text box (REG_SZ).
std::string AdmxText(std::span<const SettingDefinition> settings);

// Its English resources, en-US\Tavrin.adml: each policy's name, its explanation (the table's, and
// what Enabled, Disabled and Not configured write), and the labels of its list or box.
std::string AdmlText(std::span<const SettingDefinition> settings);

}  // namespace tavrin::policy
