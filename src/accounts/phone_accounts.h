#pragma once
#include <memory>
#include <span>
#include <string>

#include "accounts/admitted_unlock.h"
#include "accounts/phone_rates.h"
#include "logging/logger.h"
#include "platform/wide_text.h"

typedef struct x509_st X509;

namespace tavrin {

class AccountHandOff;
class CredentialStore;
enum class StoreCheck;
class DeviceCertificates;
class PinnedCertificateCache;

// A phone's 32-byte AES-256 key, as it sends it in "authKey".
using PhoneKey = std::span<const unsigned char, 32>;
// A name or password as the phone sent it: UTF-16LE bytes.
using PhoneText = std::span<const unsigned char>;

enum class PairingResult {
  Paired,                    // pinned now, or identical to the pinned certificate
  BadUuid,                   // not 36 bytes, or holding a control character
  CertificateRefused,        // not one certificate, a refused key, or another one pinned under the uuid
  LimitReached,              // too many pinned phones or new pairings
  PairingClosed,             // a new phone, which the Pairing setting refuses now (Off, or AtThePc not open)
  OwnCertificateUnreadable,  // paired, but the PC's own certificate cannot be sent back
};

struct Pairing {
  PairingResult result = PairingResult::CertificateRefused;
  std::string ownCertificate;  // the PC's certificate (PEM) when Paired
};

enum class AccountResult {
  Done,
  Failed,       // no record for the key, the account not in it, not storable, a failed write
  NotAdmitted,  // an unlock the hand-off refused: another is under way, or the account waits
  NoStore,      // the host has no credential store, or its folder cannot be used now (CheckCondition)
};

// A certificate owned by its holder, freed when the pointer goes.
struct PeerCertificateFree {
  void operator()(X509* certificate) const noexcept;
};
using PeerCertificate = std::unique_ptr<X509, PeerCertificateFree>;

// Everything a phone's command may do to the PC's state: pin its certificate, have the pinned one
// checked at the TLS start, and read, change or unlock the accounts its key opens. The phone's
// requests are already parsed; what they may touch is decided here. Thread-safe: the servers'
// threads share one. The store, the hand-off, the pinned certificates and their cache are borrowed
// and outlive it.
class PhoneAccounts {
 public:
  // store may be null (every account command is NoStore, as when the store cannot be used: each
  // command asks CredentialStore::CheckCondition first, quickly, and again with a listing of the
  // folder when it failed); handOff may be null (an unlock is answered and handed to nobody).
  // ownCertificatePath is the PC's certificate, sent at pairing. rates bound each phone's registers
  // and unlocks, counted on rateClock.
  PhoneAccounts(CredentialStore* store, AccountHandOff* handOff, DeviceCertificates& devices,
                PinnedCertificateCache& pinnedCertificates, WideString ownCertificatePath, PhoneRateLimits rates = {},
                PhoneRates::Clock rateClock = &std::chrono::steady_clock::now);
  PhoneAccounts(const PhoneAccounts&) = delete;
  PhoneAccounts& operator=(const PhoneAccounts&) = delete;

  bool HasStore() const noexcept { return store_ != nullptr; }

  // A uuid as phones send it: 36 bytes without a control character (U+0000 to U+001F, DEL, or
  // U+0080 to U+009F in UTF-8). It names the phone's folder. Pairing refuses any other (BadUuid).
  static bool IsPhoneUuid(const std::string& uuid) noexcept;

  // Pins the certificate (PEM) under the uuid, or matches it against the pinned one; source is the
  // peer's address text (empty: Bluetooth), which new pairings are counted by. Text that is not
  // exactly one certificate, or one whose key is below the minimums (AcceptsPhoneKey), is refused
  // (CertificateRefused) and pins nothing.
  Pairing Pair(const std::string& uuid, const std::string& certificatePem, const std::string& source = {});

  // The certificate pinned under the uuid, as a TLS start must find it; null (logged on log with its
  // path) when there is none, or when its key is one AcceptsPhoneKey refuses (pinned by an older
  // version).
  PeerCertificate PinnedCertificate(const Logger& log, const std::string& uuid);

  // Whether a phone's certificate holds a key the PC accepts: RSA of at least 2048 bits, or EC on a
  // named curve of at least 256 bits.
  static bool AcceptsPhoneKey(const X509* certificate);

  // Whether the key has a record.
  AccountResult Check(const Logger& log, PhoneKey key);
  // A name IsAllowedAccountName refuses (a control character, an empty user part, a UPN with an
  // empty half) fails, and so does a password IsAllowedPassword refuses (one holding U+0000), as
  // newAccount and newPassword do at Change. So does a register beyond the phone's rate (provenUuid
  // as at Unlock), and one that would make a record under a new key for a pinned phone that has
  // records under kRecordKeysPerPhone others.
  AccountResult Register(const Logger& log, PhoneKey key, PhoneText account, PhoneText password,
                         const std::string& provenUuid = {});
  // An empty newAccount or newPassword keeps the stored one. A newAccount another of the record's
  // accounts has already fails.
  AccountResult Change(const Logger& log, PhoneKey key, PhoneText account, PhoneText newAccount, PhoneText newPassword);
  AccountResult Remove(const Logger& log, PhoneKey key, PhoneText account);

  // Finds the account's password under the key and asks the hand-off to admit the unlock by the
  // phone whose uuid the connection proved (empty: a Bluetooth session): one at a time, none while
  // the account waits for this phone after a failed logon; a refusal is logged, never with the
  // password; so is one beyond the phone's rate (the phone: provenUuid, or over Bluetooth its key),
  // counted once the key and account are found. An account whose name the rules refuse, or whose
  // stored password holds U+0000 (an earlier version stored it), fails and is never handed over. A
  // name with an empty domain ("\bob") is handed over as the computer's own account, domain ".".
  // Done fills admitted, whose HandOver gives the account to the tile.
  AccountResult Unlock(const Logger& log, PhoneKey key, PhoneText account, AdmittedUnlock& admitted,
                       const std::string& provenUuid = {});

  // Deletes the key's record (Done also when it had none). The pinned certificate of uuid goes too,
  // but only when provenUuid, the uuid the connection proved by its TLS handshake, is that uuid: a
  // connection that proved none (empty) removes no device folder.
  AccountResult Unpair(const Logger& log, PhoneKey key, const std::string& uuid, const std::string& provenUuid);

 private:
  CredentialStore* const store_;
  AccountHandOff* const handOff_;
  DeviceCertificates& devices_;
  PinnedCertificateCache& pinnedCertificates_;
  const WideString ownCertificatePath_;
  PhoneRates rates_;

  bool StoreUnusable(const Logger& log, StoreCheck check);
  // Done, or NoStore when a failure came from a store that cannot be used, else Failed.
  AccountResult StoreOutcome(const Logger& log, bool succeeded);
};

}  // namespace tavrin
