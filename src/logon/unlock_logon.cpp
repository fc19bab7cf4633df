#include "logon/unlock_logon.h"

#include <cstdint>
#include <cstring>

#include "logon/unicode_string.h"
#include "platform/com/com_api.h"

namespace tavrin {

namespace {

// Where each header field sits in one layout.
struct HeaderLayout {
  std::size_t size;
  std::size_t offsetBytes;     // size of a Buffer field
  std::size_t strings[3];      // start of LogonDomainName, UserName, Password
  std::size_t bufferInString;  // Buffer's place within a counted string
  std::size_t logonId;
};

constexpr HeaderLayout kLayout32{36, 4, {4, 12, 20}, 4, 28};
constexpr HeaderLayout kLayout64{64, 8, {8, 24, 40}, 8, 56};

constexpr const HeaderLayout& LayoutOf(LogonLayout layout) {
  return layout == LogonLayout::Bits64 ? kLayout64 : kLayout32;
}

// The hand-written layout of this build must be the compiler's layout of the structure.
constexpr const HeaderLayout& kNative = LayoutOf(kNativeLogonLayout);
static_assert(kNative.size == sizeof(KERB_INTERACTIVE_UNLOCK_LOGON));
static_assert(kNative.offsetBytes == sizeof(PWSTR));
static_assert(kNative.strings[0] == offsetof(KERB_INTERACTIVE_UNLOCK_LOGON, Logon.LogonDomainName));
static_assert(kNative.strings[1] == offsetof(KERB_INTERACTIVE_UNLOCK_LOGON, Logon.UserName));
static_assert(kNative.strings[2] == offsetof(KERB_INTERACTIVE_UNLOCK_LOGON, Logon.Password));
static_assert(kNative.bufferInString == offsetof(UNICODE_STRING, Buffer));
static_assert(kNative.logonId == offsetof(KERB_INTERACTIVE_UNLOCK_LOGON, LogonId));

void PutLittleEndian(BYTE* at, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

std::size_t UnlockLogonHeaderSize(LogonLayout layout) { return LayoutOf(layout).size; }

HRESULT BuildUnlockLogon(PCWSTR domain, PCWSTR userName, PCWSTR protectedPassword,
                         CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, KERB_INTERACTIVE_UNLOCK_LOGON* logon) {
  if (logon == nullptr) return E_INVALIDARG;
  KERB_INTERACTIVE_UNLOCK_LOGON built{};
  HRESULT hr = MakeUnicodeString(domain, &built.Logon.LogonDomainName);
  if (SUCCEEDED(hr)) hr = MakeUnicodeString(userName, &built.Logon.UserName);
  if (SUCCEEDED(hr)) hr = MakeUnicodeString(protectedPassword, &built.Logon.Password);
  if (FAILED(hr)) return hr;
  switch (scenario) {
    case CPUS_UNLOCK_WORKSTATION:
      built.Logon.MessageType = KerbWorkstationUnlockLogon;
      break;
    case CPUS_LOGON:
      built.Logon.MessageType = KerbInteractiveLogon;
      break;
    default:
      return E_INVALIDARG;
  }
  *logon = built;
  return S_OK;
}

HRESULT PackUnlockLogon(const KERB_INTERACTIVE_UNLOCK_LOGON& logon, LogonLayout layout, BYTE** buffer, DWORD* size) {
  if (buffer != nullptr) *buffer = nullptr;
  if (size != nullptr) *size = 0;
  if (buffer == nullptr || size == nullptr) return E_INVALIDARG;
  const UNICODE_STRING* texts[3] = {&logon.Logon.LogonDomainName, &logon.Logon.UserName, &logon.Logon.Password};
  const HeaderLayout& header = LayoutOf(layout);
  std::size_t total = header.size;
  for (const UNICODE_STRING* text : texts) {
    if (text->Length != 0 && text->Buffer == nullptr) return E_INVALIDARG;
    total += text->Length;
  }

  auto* packed = static_cast<BYTE*>(CoTaskMemAlloc(total));
  if (packed == nullptr) return E_OUTOFMEMORY;
  std::memset(packed, 0, header.size);  // padding and LogonId high bytes stay zero
  PutLittleEndian(packed, static_cast<std::uint32_t>(logon.Logon.MessageType), 4);
  std::size_t textOffset = header.size;
  for (std::size_t i = 0; i < 3; ++i) {
    BYTE* field = packed + header.strings[i];
    PutLittleEndian(field, texts[i]->Length, 2);
    PutLittleEndian(field + 2, texts[i]->Length, 2);
    PutLittleEndian(field + header.bufferInString, textOffset, header.offsetBytes);
    if (texts[i]->Length != 0) std::memcpy(packed + textOffset, texts[i]->Buffer, texts[i]->Length);
    textOffset += texts[i]->Length;
  }
  PutLittleEndian(packed + header.logonId, logon.LogonId.LowPart, 4);
  PutLittleEndian(packed + header.logonId + 4, static_cast<std::uint32_t>(logon.LogonId.HighPart), 4);
  *buffer = packed;
  *size = static_cast<DWORD>(total);
  return S_OK;
}

}  // namespace tavrin
