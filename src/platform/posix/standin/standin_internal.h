#pragma once
// Shared by the stand-in's sources: the fault table and the journal.
#include <optional>
#include <string>

#include "platform/posix/standin/standin.h"

namespace tavrin::standin::internal {

// The fault for this call of `call`, when one fires; counts the call either way.
std::optional<Fault> TakeFault(Call call);

void Record(std::string line);

// A fault's code as the result of a call that returns an HRESULT or an NTSTATUS: a code of 0 would
// read as success, so it stands for the generic failure (E_FAIL, STATUS_UNSUCCESSFUL).
HRESULT FaultResult(const Fault& fault);
NTSTATUS FaultStatus(const Fault& fault);

}  // namespace tavrin::standin::internal

namespace tavrin::standin::internal {

// Protected text: "@@T" and the base64 of an AES-256-GCM seal (nonce, tag, ciphertext) of the
// characters' UTF-16LE bytes under a key made at random for this process. A forked child is a new
// process and gets its own key.
bool LooksSealed(const char16_t* text, std::size_t count);
bool Seal(const char16_t* plain, std::size_t count, std::u16string& sealed);
// False when the text is not sealed, or was sealed by another process.
bool Unseal(const char16_t* sealed, std::size_t count, std::u16string& plain, bool& otherProcess);

}  // namespace tavrin::standin::internal
