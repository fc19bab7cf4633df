#include "platform/data_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/secure_wipe.h"

namespace tavrin {

namespace {

// DPAPI hands its output out in LocalAlloc memory; this gives it back (wiped first when asked).
struct LocalBlob {
  DATA_BLOB blob{};
  bool wipe = false;
  ~LocalBlob() {
    if (blob.pbData == nullptr) return;
    if (wipe) SecureWipe(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
};

}  // namespace

namespace {

bool Protect(const unsigned char* data, std::size_t size, const wchar_t* description, DWORD flags,
             std::vector<unsigned char>& blob) noexcept {
  blob.clear();
  if ((data == nullptr && size != 0) || size > static_cast<std::size_t>(INT32_MAX)) return false;
  // DPAPI refuses a null buffer even for no bytes; an empty input still gets its blob.
  BYTE none = 0;
  DATA_BLOB input{};
  input.cbData = static_cast<DWORD>(size);
  input.pbData = size == 0 ? &none : const_cast<BYTE*>(data);
  LocalBlob output;
  if (!CryptProtectData(&input, description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN | flags,
                        &output.blob)) {
    return false;
  }
  try {
    blob.assign(output.blob.pbData, output.blob.pbData + output.blob.cbData);
  } catch (const std::bad_alloc&) {
    blob.clear();
    return false;
  }
  return true;
}

}  // namespace

// https://learn.microsoft.com/en-us/windows/win32/api/dpapi/nf-dpapi-cryptprotectdata: without
// CRYPTPROTECT_LOCAL_MACHINE only a process of the same user (SYSTEM in LogonUI) can unprotect.
bool ProtectAccountData(const unsigned char* data, std::size_t size, std::vector<unsigned char>& blob) noexcept {
  return Protect(data, size, kAccountProtectionDescription, 0, blob);
}

bool ProtectMachineData(const unsigned char* data, std::size_t size, std::vector<unsigned char>& blob) noexcept {
  return Protect(data, size, nullptr, CRYPTPROTECT_LOCAL_MACHINE, blob);
}

bool UnprotectData(const unsigned char* blob, std::size_t blobSize, unsigned char* plain, std::size_t capacity,
                   std::size_t& plainSize, ProtectionScope* scope) noexcept {
  plainSize = 0;
  if (blob == nullptr || blobSize == 0 || blobSize > static_cast<std::size_t>(INT32_MAX)) return false;
  DATA_BLOB input{};
  input.cbData = static_cast<DWORD>(blobSize);
  input.pbData = const_cast<BYTE*>(blob);
  LocalBlob output;
  output.wipe = true;  // the plain secret
  // CryptUnprotectData opens both forms; the description the blob carries tells which it is.
  LPWSTR description = nullptr;
  if (!CryptUnprotectData(&input, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
    return false;
  }
  const bool account = description != nullptr && std::wcscmp(description, kAccountProtectionDescription) == 0;
  LocalFree(description);
  if (scope != nullptr) *scope = account ? ProtectionScope::Account : ProtectionScope::Machine;
  const std::size_t size = output.blob.cbData;
  if (size > capacity || (plain == nullptr && size != 0)) return false;
  if (size > 0) std::memcpy(plain, output.blob.pbData, size);
  plainSize = size;
  return true;
}

}  // namespace tavrin
