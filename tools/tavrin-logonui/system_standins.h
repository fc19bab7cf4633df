#pragma once
// Where the system lacks Windows calls the module needs, the host supplies them itself, in its own
// process and never in the module file. Wine 8 lacks three things GetSerialization needs: password
// protection (its advapi32.dll exports no CredIsProtectedW, CredProtectW or CredUnprotectW, and
// its sechost.dll's are unimplemented stubs), the Negotiate package (its
// LsaLookupAuthenticationPackage knows Kerberos alone) and the packing of a non-local user's
// credentials (its CredPackAuthenticationBufferW is not implemented). Under Wine the host points
// the loaded module's import address table entries for those calls, and its own, at its stand-ins
// (protection_standin.h, lsa_standin.h, packing_standin.h).
#include <string>
#include <vector>

namespace tavrin::logonui {

struct StandInReport {
  bool needed = false;                // the system lacks the calls (Wine)
  std::vector<std::string> replaced;  // "ADVAPI32.dll!CredProtectW in the module", one per entry pointed
  std::string problem;                // why the stand-ins could not be put in place; empty when they were
};

// Points the imports of moduleHandle (the loaded module's handle) and of the host's own program at
// the stand-ins when the system needs them; nothing on Windows, nothing on Linux (whose stand-in
// runtime has the calls).
StandInReport StandInForMissingCalls(void* moduleHandle);

}  // namespace tavrin::logonui
