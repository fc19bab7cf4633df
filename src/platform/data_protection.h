#pragma once
#include <cstddef>
#include <vector>

namespace tavrin {

// Machine-scope data protection, as CryptProtectData / CryptUnprotectData with
// CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, no description, no extra entropy and no
// prompt: a blob made on one machine opens on that machine only.
//
// The Linux stand-in seals with AES-256-GCM under a 32-byte per-machine secret kept in a file only
// its owner may read. The file is named by the environment variable TAVRIN_MACHINE_SECRET, else
// /var/lib/tavrin/machine-secret; protection creates it when missing, unprotection never does.

// Protects size bytes at data into blob. False (blob empty) on failure.
bool ProtectMachineData(const unsigned char* data, std::size_t size, std::vector<unsigned char>& blob) noexcept;

// Unprotects blob into plain, which has room for capacity bytes; blobSize bytes always suffice.
// plainSize receives the length. False on failure, for instance a blob from another machine or a
// damaged one; plain then holds nothing of the secret.
bool UnprotectMachineData(const unsigned char* blob, std::size_t blobSize, unsigned char* plain, std::size_t capacity,
                          std::size_t& plainSize) noexcept;

}  // namespace tavrin
