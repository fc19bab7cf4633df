#pragma once
#include <cstddef>
#include <utility>

#include "base/mutex.h"
#include "platform/com/com_ptr.h"
#include "platform/com/credential_provider.h"
#include "tile/fingerprint_lines.h"

namespace tavrin {

// The idle tile's two fingerprint lines while the PC's identity is being made. LogonUI's thread
// reads them and gives the tile its sink; the thread that made the identity fills them in and tells
// LogonUI through that sink. The lock guards only the lines and the sink: the sink is called
// outside it, holding a reference, so LogonUI may read the lines or un-advise the tile meanwhile.
class PendingFingerprint {
 public:
  explicit PendingFingerprint(FingerprintLines interim) : lines_(std::move(interim)) {}
  PendingFingerprint(const PendingFingerprint&) = delete;
  PendingFingerprint& operator=(const PendingFingerprint&) = delete;

  // From LogonUI's thread: the tile's sink (null: none).
  void UseSink(ICredentialProviderCredentialEvents2* sink) TAVRIN_EXCLUDES(lock_);
  // A copy of line 0 or 1 as LogonUI frees it (SHStrDupW).
  HRESULT CopyLine(std::size_t line, PWSTR* value) TAVRIN_EXCLUDES(lock_);
  // Replaces both lines and, when the tile has a sink, sets both fields of tile through it.
  void Fill(ICredentialProviderCredential* tile, DWORD firstField, DWORD secondField, FingerprintLines lines)
      TAVRIN_EXCLUDES(lock_);

 private:
  Mutex lock_;
  FingerprintLines lines_ TAVRIN_GUARDED_BY(lock_);
  ComPtr<ICredentialProviderCredentialEvents2> sink_ TAVRIN_GUARDED_BY(lock_);
};

}  // namespace tavrin
