#include "platform/uuid.h"

#include <windows.h>
#include <rpc.h>

#include <cstring>

#include "platform/secure_wipe.h"

namespace tavrin {

bool CreateUuidText(std::span<char, kUuidTextLength + 1> text) noexcept {
  UUID uuid{};
  const RPC_STATUS created = UuidCreate(&uuid);
  // A local-only UUID is unique on this machine, which is all its use as a secret needs.
  if (created != RPC_S_OK && created != RPC_S_UUID_LOCAL_ONLY) return false;
  RPC_CSTR rendered = nullptr;
  const bool renderedOk = UuidToStringA(&uuid, &rendered) == RPC_S_OK && rendered != nullptr;
  SecureWipe(&uuid, sizeof uuid);
  if (!renderedOk) return false;
  const char* chars = reinterpret_cast<const char*>(rendered);
  const std::size_t length = std::strlen(chars);
  const bool ok = length == kUuidTextLength;
  if (ok) std::memcpy(text.data(), chars, kUuidTextLength + 1);
  // The RPC runtime's copy goes, wiped, so only the caller's buffer holds the text.
  SecureWipe(rendered, length);
  RpcStringFreeA(&rendered);
  return ok;
}

}  // namespace tavrin
