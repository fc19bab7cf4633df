#pragma once
#include <string>

#include "platform/wide_text.h"

namespace tavrin {

// The idle tile shows the module certificate's fingerprint on two lines (fields 8 and 9).
struct FingerprintLines {
  WideString first;   // "Certificate SHA: " and the first half
  WideString second;  // the second half
};

// The longest text a fingerprint field holds, terminator included; longer lines are cut.
inline constexpr std::size_t kFingerprintFieldChars = 384;

// Splits the text that CertificateFingerprint gave: a text that contains "Error" anywhere is shown
// whole on the first line, with the second empty; otherwise the first line takes the first half
// (the integer half of its length) and the second the rest. So the usual 59-character fingerprint
// shows 29 characters, then the remaining 30 starting with a colon. Each byte is one character, as a
// narrow "%hs" argument of a wide format is.
FingerprintLines SplitFingerprint(const std::string& fingerprint);

}  // namespace tavrin
