// The host's stand-in for LsaLookupAuthenticationPackage: the system's answer first, its own only
// for a Negotiate the system does not know.
#include "lsa_standin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "standin_calls.h"

namespace tavrin::logonui {
namespace {

constexpr NTSTATUS kStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001L);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

// A system LSA that knows Kerberos alone, as Wine's does.
NTSTATUS NTAPI KerberosOnly(HANDLE, PLSA_STRING name, PULONG package) {
  if (name->Length == 8 && std::memcmp(name->Buffer, "Kerberos", 8) == 0) {
    *package = 1;
    return kStatusSuccess;
  }
  return kStatusUnsuccessful;
}

// A system LSA that knows every package, as Windows' does.
NTSTATUS NTAPI KnowsAll(HANDLE, PLSA_STRING, PULONG package) {
  *package = 0;
  return kStatusSuccess;
}

struct Case {
  const char* name;
  LookupAuthenticationPackageFunction system;
  std::string package;
  NTSTATUS status;
  ULONG number;
  bool standInAnswered;
};

TEST(HostLsaStandIn, AnswersOnlyForANegotiateTheSystemLacks) {
  const std::vector<Case> cases = {
      {"Wine's LSA, Negotiate", &KerberosOnly, "Negotiate", kStatusSuccess, kStandInNegotiatePackage, true},
      {"Wine's LSA, a package it knows", &KerberosOnly, "Kerberos", kStatusSuccess, 1, false},
      {"Wine's LSA, another it lacks", &KerberosOnly, "NTLM", kStatusUnsuccessful, 77, false},
      {"a name that only starts alike", &KerberosOnly, "NegotiateX", kStatusUnsuccessful, 77, false},
      {"a system that knows it", &KnowsAll, "Negotiate", kStatusSuccess, 0, false},
      {"no system call at all", nullptr, "Negotiate", kStatusSuccess, kStandInNegotiatePackage, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSystemLookupAuthenticationPackage(c.system);
    TakeStandInCalls();
    std::string text = c.package;
    LSA_STRING name{static_cast<USHORT>(text.size()), static_cast<USHORT>(text.size() + 1), text.data()};
    ULONG number = 77;
    EXPECT_EQ(HostStandInLsaLookupAuthenticationPackage(nullptr, &name, &number), c.status);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(TakeStandInCalls(), c.standInAnswered ? std::vector<std::string>{"LsaLookupAuthenticationPackage"}
                                                    : std::vector<std::string>{});
  }
  std::string text = "Negotiate";
  LSA_STRING tooLong{10, 9, text.data()};
  ULONG number = 0;
  EXPECT_EQ(HostStandInLsaLookupAuthenticationPackage(nullptr, &tooLong, &number), kStatusInvalidParameter);
  EXPECT_EQ(HostStandInLsaLookupAuthenticationPackage(nullptr, nullptr, &number), kStatusInvalidParameter);
  SetSystemLookupAuthenticationPackage(nullptr);
}

}  // namespace
}  // namespace tavrin::logonui
