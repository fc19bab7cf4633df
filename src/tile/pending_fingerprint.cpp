#include "tile/pending_fingerprint.h"

#include <utility>

#include "platform/com/com_api.h"
#include "platform/winapi/windows_text.h"

namespace tavrin {

void PendingFingerprint::UseSink(ICredentialProviderCredentialEvents2* sink) {
  ComPtr<ICredentialProviderCredentialEvents2> released;
  {
    MutexLock guard(lock_);
    released = std::exchange(sink_, ComPtr<ICredentialProviderCredentialEvents2>::Share(sink));
  }
}

HRESULT PendingFingerprint::CopyLine(std::size_t line, PWSTR* value) {
  MutexLock guard(lock_);
  return SHStrDupW(AsWindowsText(line == 0 ? lines_.first : lines_.second), value);
}

void PendingFingerprint::Fill(ICredentialProviderCredential* tile, DWORD firstField, DWORD secondField,
                              FingerprintLines lines) {
  ComPtr<ICredentialProviderCredentialEvents2> sink;
  {
    MutexLock guard(lock_);
    lines_ = lines;
    sink = ComPtr<ICredentialProviderCredentialEvents2>::Share(sink_.Get());
  }
  if (sink == nullptr) return;
  // One change of the tile, both lines at once.
  sink->BeginFieldUpdates();
  sink->SetFieldString(tile, firstField, AsWindowsText(lines.first));
  sink->SetFieldString(tile, secondField, AsWindowsText(lines.second));
  sink->EndFieldUpdates();
}

}  // namespace tavrin
