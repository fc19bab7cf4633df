#pragma once
#include <cstdint>

namespace tavrin {

// Results of the command handling. Those marked "sent" travel to the phone as "errorCode"; the
// numbers are the wire's.
enum class CommandCode : std::int32_t {
  Ok = 0,                           // sent
  BadUuidOrNoStore = -2,            // sent: uuid not 36 bytes or holding a control character; host without store
  MissingField = 1001,              // sent for '1' and '2'; no reply in '3'
  UnknownCommand = 1002,            // sent
  NoCommand = 1004,                 // sent
  ReplyNotSent = 1006,              // internal
  UnusableField = 1008,             // sent
  CertificateRefused = 1101,        // sent
  OwnCertificateUnreadable = 1102,  // sent
  PairingLimitReached = 1102,       // sent: too many pinned phones or new pairings
  PairingClosed = 1102,             // sent: the Pairing setting pins no new phone now
  TlsCannotStart = 1202,            // internal
  TlsHandshakeFailed = 1203,        // internal
  AccountCommandFailed = 1301,      // sent
  NotSecure = 1303,                 // sent
};

// The number sent as "errorCode".
constexpr std::int32_t WireValue(CommandCode code) noexcept { return static_cast<std::int32_t>(code); }

// Length of an AES-256 key as the phone sends it in "authKey".
inline constexpr int kAuthKeyLength = 32;

}  // namespace tavrin
