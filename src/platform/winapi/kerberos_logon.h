#pragma once
// The interactive-logon structures that a credential serialization for the Negotiate package
// carries, and the counted strings they are made of. The Windows build takes them from
// <ntsecapi.h>; the Linux build declares the same layouts here.
#include "platform/winapi/windows_types.h"

#if defined(_WIN32)

#include <ntsecapi.h>

#else

// A counted UTF-16 text: lengths in bytes, no terminator required.
struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;

// A counted narrow text, as LSA takes package names.
struct LSA_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
};
using PLSA_STRING = LSA_STRING*;

enum KERB_LOGON_SUBMIT_TYPE {
  KerbInteractiveLogon = 2,
  KerbWorkstationUnlockLogon = 7,
};

struct KERB_INTERACTIVE_LOGON {
  KERB_LOGON_SUBMIT_TYPE MessageType;
  UNICODE_STRING LogonDomainName;
  UNICODE_STRING UserName;
  UNICODE_STRING Password;
};

struct KERB_INTERACTIVE_UNLOCK_LOGON {
  KERB_INTERACTIVE_LOGON Logon;
  LUID LogonId;
};

#endif  // _WIN32

static_assert(sizeof(UNICODE_STRING) == (sizeof(void*) == 8 ? 16 : 8));
static_assert(sizeof(KERB_INTERACTIVE_UNLOCK_LOGON) == (sizeof(void*) == 8 ? 64 : 36));
