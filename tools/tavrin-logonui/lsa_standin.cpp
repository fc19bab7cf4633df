#include "lsa_standin.h"

#include <atomic>
#include <cstring>

#include "standin_calls.h"

namespace tavrin::logonui {

namespace {

// STATUS_INVALID_PARAMETER, as LSA answers a malformed name.
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

std::atomic<LookupAuthenticationPackageFunction> systemLookup{nullptr};

bool NamesNegotiate(const LSA_STRING& name) {
  constexpr char kNegotiate[] = "Negotiate";
  return name.Buffer != nullptr && name.Length == sizeof kNegotiate - 1 &&
         std::memcmp(name.Buffer, kNegotiate, name.Length) == 0;
}

}  // namespace

void SetSystemLookupAuthenticationPackage(LookupAuthenticationPackageFunction system) { systemLookup.store(system); }

NTSTATUS NTAPI HostStandInLsaLookupAuthenticationPackage(HANDLE LsaHandle, PLSA_STRING PackageName,
                                                         PULONG AuthenticationPackage) {
  if (PackageName == nullptr || AuthenticationPackage == nullptr || PackageName->Length > PackageName->MaximumLength)
    return kStatusInvalidParameter;
  NTSTATUS status = kStatusInvalidParameter;
  if (const LookupAuthenticationPackageFunction system = systemLookup.load()) {
    status = system(LsaHandle, PackageName, AuthenticationPackage);
    if (NtSuccess(status)) return status;
  }
  if (!NamesNegotiate(*PackageName)) return status;
  RecordStandInCall("LsaLookupAuthenticationPackage");
  *AuthenticationPackage = kStandInNegotiatePackage;
  return kStatusSuccess;
}

}  // namespace tavrin::logonui
