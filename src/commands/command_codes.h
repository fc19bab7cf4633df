#pragma once

namespace tavrin {

// Results of the command handling. Those marked "sent" travel to the phone as "errorCode".
inline constexpr int kCommandOk = 0;                    // sent
inline constexpr int kBadUuidOrNoStore = -2;            // sent: uuid not 36 bytes; host without store
inline constexpr int kMissingField = 1001;              // sent for '1' and '2'; no reply in '3'
inline constexpr int kUnknownCommand = 1002;            // sent
inline constexpr int kNoCommand = 1004;                 // sent
inline constexpr int kReplyNotSent = 1006;              // internal
inline constexpr int kUnusableField = 1008;             // sent
inline constexpr int kCertificateRefused = 1101;        // sent
inline constexpr int kOwnCertificateUnreadable = 1102;  // sent
inline constexpr int kPairingLimitReached = 1102;       // sent: too many pinned phones or new pairings
inline constexpr int kTlsCannotStart = 1202;            // internal
inline constexpr int kTlsHandshakeFailed = 1203;        // internal
inline constexpr int kAccountCommandFailed = 1301;      // sent
inline constexpr int kNotSecure = 1303;                 // sent

// Length of an AES-256 key as the phone sends it in "authKey".
inline constexpr int kAuthKeyLength = 32;

}  // namespace tavrin
