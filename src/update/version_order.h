#pragma once
#include <optional>
#include <string_view>
#include <vector>

namespace tavrin {

// A release version as the update feed and the build write it: numbers joined by dots ("1.3.0").
// Empty for anything else (letters, empty parts, more than 8 parts, a part above 999999): such an
// offer is never taken for newer.
std::optional<std::vector<unsigned>> ParseReleaseVersion(std::string_view text);

// True when offered is a well-formed version later than current; missing trailing parts count as
// 0, so "1.3" and "1.3.0" are the same release.
bool IsNewerRelease(std::string_view offered, std::string_view current);

}  // namespace tavrin
