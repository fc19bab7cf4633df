#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// One installer the update feed offers: WinSparkle's appcast, an RSS feed whose items each carry
// an <enclosure> with the installer's url, its sparkle:version (or the item's <sparkle:version>)
// and sparkle:dsaSignature, the base64 DSA signature of the installer's SHA-1 digest.
struct UpdateOffer {
  std::string version;
  std::string url;
  std::string dsaSignature;
};

// The platform names of sparkle:os an installer of this build may carry, besides none: "windows"
// and the bitness's own ("windows-x64" or "windows-x86").
struct FeedPlatform {
  std::string_view bitness;
};

// The offer of the latest well-formed version among the feed's items whose enclosure suits the
// platform and has a url and a signature; none when no item does. Reads at most the text given
// (the caller bounds it) and never follows anything it names.
std::optional<UpdateOffer> LatestOffer(std::string_view feed, FeedPlatform platform);

}  // namespace tavrin
