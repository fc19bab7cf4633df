#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "base/data_folders.h"
#include "certificates/device_certificates.h"

namespace tavrin::testing {

// Limits no test reaches, for the tests that pin phone after phone.
inline constexpr PairingLimits kUnlimitedPairing{SIZE_MAX, SIZE_MAX, std::chrono::minutes(1), SIZE_MAX};

// Whether the certificate is pinned under the uuid now: written, or identical to the pinned one.
inline bool PinOrMatch(DeviceCertificates& devices, const std::string& uuid, const X509* certificate) {
  const PinResult result = devices.Pin(uuid, certificate);
  return result == PinResult::Matched || result == PinResult::Pinned;
}

// The pinned certificates of the data folder set for the process, without limits.
inline bool PinOrMatch(const std::string& uuid, const X509* certificate) {
  DeviceCertificates devices(DevicesFolder(), kUnlimitedPairing);
  return PinOrMatch(devices, uuid, certificate);
}

}  // namespace tavrin::testing
