#pragma once
#include <cstddef>
#include <vector>

namespace tavrin {

// Data protection as CryptProtectData / CryptUnprotectData, with CRYPTPROTECT_UI_FORBIDDEN, no
// extra entropy and no prompt.
//
// The Linux stand-in seals with AES-256-GCM under a 32-byte per-machine secret kept in a file only
// its owner may read; the account form's key is derived from that secret and the effective user.
// The file is named by the environment variable TAVRIN_MACHINE_SECRET, else
// /var/lib/tavrin/machine-secret; protection creates it when missing, unprotection never does.

// Who can open a blob.
enum class ProtectionScope {
  Account,  // the account that protected it, on this machine (SYSTEM alone, in LogonUI)
  Machine,  // any process on this machine: the form earlier versions wrote
};

// Protects size bytes at data for the account the process runs as: user-scope DPAPI, no
// CRYPTPROTECT_LOCAL_MACHINE, with kAccountProtectionDescription as the blob's description, which
// tells the form apart when it is opened again. False (blob empty) on failure.
bool ProtectAccountData(const unsigned char* data, std::size_t size, std::vector<unsigned char>& blob) noexcept;
inline constexpr wchar_t kAccountProtectionDescription[] = L"Tavrin account scope";

// The machine-scope form (CRYPTPROTECT_LOCAL_MACHINE, no description), which any local user can
// open. The module no longer writes it; it stays to make such blobs where old files are tested.
bool ProtectMachineData(const unsigned char* data, std::size_t size, std::vector<unsigned char>& blob) noexcept;

// Unprotects a blob of either form into plain, which has room for capacity bytes; blobSize bytes
// always suffice. plainSize receives the length, and scope (when given) the form: Account only for a
// blob that carries the account form's description (Windows) or mark (Linux). False on failure, for
// instance a blob from another machine or account, or a damaged one; plain then holds nothing of
// the secret.
bool UnprotectData(const unsigned char* blob, std::size_t blobSize, unsigned char* plain, std::size_t capacity,
                   std::size_t& plainSize, ProtectionScope* scope = nullptr) noexcept;

}  // namespace tavrin
