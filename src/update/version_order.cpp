#include "update/version_order.h"

#include <algorithm>

namespace tavrin {

namespace {

constexpr std::size_t kMostParts = 8;
constexpr unsigned kLargestPart = 999999;

}  // namespace

std::optional<std::vector<unsigned>> ParseReleaseVersion(std::string_view text) {
  std::vector<unsigned> parts;
  unsigned part = 0;
  bool digits = false;
  for (const char c : text) {
    if (c == '.') {
      if (!digits || parts.size() + 1 >= kMostParts) return std::nullopt;
      parts.push_back(part);
      part = 0;
      digits = false;
    } else if (c >= '0' && c <= '9') {
      part = part * 10 + static_cast<unsigned>(c - '0');
      if (part > kLargestPart) return std::nullopt;
      digits = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  parts.push_back(part);
  return parts;
}

bool IsNewerRelease(std::string_view offered, std::string_view current) {
  const auto offer = ParseReleaseVersion(offered);
  const auto have = ParseReleaseVersion(current);
  if (!offer || !have) return false;
  const std::size_t length = std::max(offer->size(), have->size());
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned a = i < offer->size() ? (*offer)[i] : 0;
    const unsigned b = i < have->size() ? (*have)[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

}  // namespace tavrin
