#include "logon/negotiate_package.h"

#include "platform/winapi/logon_api.h"

namespace tavrin {

HRESULT FindNegotiatePackage(ULONG* package) {
  if (package == nullptr) return E_INVALIDARG;
  HANDLE lsa = nullptr;
  NTSTATUS status = LsaConnectUntrusted(&lsa);
  if (!NtSuccess(status)) return HRESULT_FROM_NT(status);

  char name[] = "Negotiate";
  LSA_STRING packageName;
  packageName.Length = static_cast<USHORT>(sizeof name - 1);  // 9: without the terminator
  packageName.MaximumLength = static_cast<USHORT>(sizeof name);
  packageName.Buffer = name;
  ULONG found = 0;
  status = LsaLookupAuthenticationPackage(lsa, &packageName, &found);
  const HRESULT hr = NtSuccess(status) ? S_OK : HRESULT_FROM_NT(status);
  if (SUCCEEDED(hr)) *package = found;
  LsaDeregisterLogonProcess(lsa);
  return hr;
}

}  // namespace tavrin
