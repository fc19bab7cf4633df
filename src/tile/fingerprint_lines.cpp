#include "tile/fingerprint_lines.h"

namespace tavrin {

namespace {

WideString FormattedLine(const char16_t* prefix, const std::string& text) {
  WideString line = prefix;
  for (const char byte : text) line.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  if (line.size() > kFingerprintFieldChars - 1) line.resize(kFingerprintFieldChars - 1);
  return line;
}

}  // namespace

FingerprintLines SplitFingerprint(const std::string& fingerprint) {
  std::string first = fingerprint;
  std::string second;
  if (fingerprint.find("Error") == std::string::npos) {
    const std::size_t half = fingerprint.size() / 2;
    first = fingerprint.substr(0, half);
    second = fingerprint.substr(half);
  }
  return FingerprintLines{FormattedLine(u"Certificate SHA: ", first), FormattedLine(u"", second)};
}

}  // namespace tavrin
