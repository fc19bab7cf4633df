#include "update/appcast.h"

#include "update/version_order.h"

namespace tavrin {

namespace {

// The text between the next "<name" (followed by a blank, '>' or '/') and its '>', from `from`.
std::optional<std::string_view> NextTag(std::string_view text, std::string_view name, std::size_t& from) {
  while (true) {
    const std::size_t start = text.find(std::string("<").append(name), from);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t after = start + 1 + name.size();
    if (after >= text.size()) return std::nullopt;
    const char next = text[after];
    if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != '>' && next != '/') {
      from = after;
      continue;
    }
    const std::size_t end = text.find('>', after);
    if (end == std::string_view::npos) return std::nullopt;
    from = end + 1;
    return text.substr(after, end - after);
  }
}

// The five predefined entities; anything else with '&' makes the value unusable.
std::optional<std::string> Unescape(std::string_view raw) {
  static constexpr struct {
    std::string_view entity;
    char character;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    bool known = false;
    for (const auto& entity : kEntities) {
      if (raw.substr(i, entity.entity.size()) == entity.entity) {
        out += entity.character;
        i += entity.entity.size();
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of attribute `name` in a tag's text, quoted with " or ', read attribute by attribute
// from the start, so a name inside another attribute's value is never taken for it. None also when
// the tag's text stops being attributes before the name is found.
std::optional<std::string> Attribute(std::string_view tag, std::string_view name) {
  std::size_t i = 0;
  while (true) {
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    const std::size_t nameStart = i;
    while (i < tag.size() && !IsBlank(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
    const std::string_view found = tag.substr(nameStart, i - nameStart);
    if (found.empty()) return std::nullopt;
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') return std::nullopt;
    ++i;
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
    const std::size_t end = tag.find(tag[i], i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (found == name) return Unescape(tag.substr(i + 1, end - i - 1));
    i = end + 1;
  }
}

// The text of the item's <sparkle:version> element, if it has one.
std::optional<std::string> VersionElement(std::string_view item) {
  constexpr std::string_view open = "<sparkle:version>";
  constexpr std::string_view close = "</sparkle:version>";
  const std::size_t start = item.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = item.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view text = item.substr(start + open.size(), end - start - open.size());
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return Unescape(text);
}

bool SuitsPlatform(const std::optional<std::string>& os, FeedPlatform platform) {
  return !os || *os == "windows" || *os == std::string("windows-").append(platform.bitness);
}

}  // namespace

std::optional<UpdateOffer> LatestOffer(std::string_view feed, FeedPlatform platform) {
  std::optional<UpdateOffer> latest;
  std::size_t from = 0;
  while (NextTag(feed, "item", from)) {
    const std::size_t end = feed.find("</item>", from);
    if (end == std::string_view::npos) break;
    const std::string_view item = feed.substr(from, end - from);
    from = end;
    const std::optional<std::string> itemVersion = VersionElement(item);
    std::size_t at = 0;
    while (const auto tag = NextTag(item, "enclosure", at)) {
      if (!SuitsPlatform(Attribute(*tag, "sparkle:os"), platform)) continue;
      UpdateOffer offer;
      const auto url = Attribute(*tag, "url");
      const auto signature = Attribute(*tag, "sparkle:dsaSignature");
      auto version = Attribute(*tag, "sparkle:version");
      if (!version) version = itemVersion;
      if (!url || !signature || !version || url->empty() || signature->empty()) continue;
      if (!ParseReleaseVersion(*version)) continue;
      if (latest && !IsNewerRelease(*version, latest->version)) continue;
      latest = UpdateOffer{*version, *url, *signature};
    }
  }
  return latest;
}

}  // namespace tavrin
