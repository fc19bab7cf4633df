#include "accounts/phone_accounts.h"

#include <openssl/x509.h>

#include <optional>
#include <utility>

#include "accounts/account_name_rules.h"
#include "base/qualified_name.h"
#include "base/secret_bytes.h"
#include "base/security_events.h"
#include "certificates/certificate_files.h"
#include "certificates/certificate_fingerprint.h"
#include "certificates/device_certificates.h"
#include "certificates/phone_certificate_rules.h"
#include "certificates/pinned_certificate_cache.h"
#include "handoff/account_hand_off.h"
#include "platform/utf16le.h"
#include "platform/uuid.h"
#include "store/credential_store.h"

namespace tavrin {

namespace {

// The account name's UTF-16LE bytes as wide text; an odd last byte is left out.
WideString AccountText(PhoneText bytes) { return DecodeUtf16Le(bytes); }

bool AllowedName(PhoneText bytes) { return IsAllowedAccountName(AccountText(bytes)); }

// A new name or password of a change: empty keeps the stored one.
bool AllowedNewName(PhoneText bytes) { return bytes.empty() || AllowedName(bytes); }
bool AllowedNewPassword(PhoneText bytes) { return bytes.empty() || IsAllowedPassword(bytes); }

// A stored password, without the terminator LookUpPassword adds.
bool AllowedStoredPassword(const SecretBytes& stored) {
  return IsAllowedPassword(PhoneText(stored.data(), stored.size() < 2 ? 0 : stored.size() - 2));
}

// The password as the tile needs it: UTF-16 units without the terminator LookUpPassword adds.
SecretWideText PasswordText(const SecretBytes& stored) {
  const std::size_t units = stored.size() / 2;
  SecretWideText password(units > 0 ? units - 1 : 0);
  DecodeUtf16Le(stored.data(), password.size(), password.data());
  return password;
}

// The phone an event names: its uuid, or how it came when the session proved none.
std::string PhoneNamed(const std::string& provenUuid) {
  return provenUuid.empty() ? std::string("a phone over Bluetooth") : provenUuid;
}

// Whether the hand-off admitted an unlock; a refusal is logged, never with the password.
bool Admitted(const Logger& log, const UnlockVerdict& verdict) {
  switch (verdict.admission) {
    case UnlockAdmission::Admitted:
      return true;
    case UnlockAdmission::AnotherInProgress:
      log.Log("Unlock refused: another unlock is not yet logged on", LogImportance::Security);
      return false;
    case UnlockAdmission::BackingOff:
      log.Log("Unlock refused: the account's last logon failed; it may be unlocked again in " +
                  std::to_string(verdict.waitLeft.count()) + " s",
              LogImportance::Security);
      return false;
  }
  return false;
}

}  // namespace

void PeerCertificateFree::operator()(X509* certificate) const noexcept { X509_free(certificate); }

PhoneAccounts::PhoneAccounts(CredentialStore* store, AccountHandOff* handOff, DeviceCertificates& devices,
                             PinnedCertificateCache& pinnedCertificates, WideString ownCertificatePath,
                             PhoneRateLimits rates, PhoneRates::Clock rateClock)
    : store_(store),
      handOff_(handOff),
      devices_(devices),
      pinnedCertificates_(pinnedCertificates),
      ownCertificatePath_(std::move(ownCertificatePath)),
      rates_(std::move(rates), std::move(rateClock)) {}

bool PhoneAccounts::IsPhoneUuid(const std::string& uuid) noexcept {
  if (uuid.size() != kUuidTextLength) return false;
  for (std::size_t at = 0; at < uuid.size(); ++at) {
    const auto byte = static_cast<unsigned char>(uuid[at]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F in UTF-8: 0xC2, then 0x80 to 0x9F.
    const auto next = at + 1 < uuid.size() ? static_cast<unsigned char>(uuid[at + 1]) : 0;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
  }
  return true;
}

Pairing PhoneAccounts::Pair(const std::string& uuid, const std::string& certificatePem, const std::string& source) {
  const auto refused = [&source](PairingResult result, const char* why) {
    ReportSecurityEvent(SecurityEvent::PairingRefused, {why, source});
    return Pairing{result, {}};
  };
  if (!IsPhoneUuid(uuid)) return refused(PairingResult::BadUuid, "the uuid is not one");
  const CertificatePtr certificate = ParseOnePemCertificate(certificatePem);
  if (!certificate) LogMain("Failed to parse certificate from string!");
  switch (devices_.Pin(uuid, certificate.get(), source)) {
    case PinResult::Matched:
      break;
    case PinResult::Pinned:
      ReportSecurityEvent(SecurityEvent::PhonePaired, {uuid, CertificateFingerprintOf(certificate.get()), source});
      break;
    case PinResult::OverLimit:
      ReportSecurityEvent(SecurityEvent::LimitReached, {"new pairings", source});
      return Pairing{PairingResult::LimitReached, {}};
    case PinResult::Closed:
      return refused(PairingResult::PairingClosed, "pairing is closed");
    case PinResult::Refused:
      return refused(PairingResult::CertificateRefused,
                     certificate ? "the certificate is refused (another is pinned for the uuid, or its key is weak)"
                                 : "the certificate is not one PEM certificate");
  }
  std::string own = ReadCertificateText(ownCertificatePath_);
  if (own.empty()) return refused(PairingResult::OwnCertificateUnreadable, "the PC's own certificate is unreadable");
  return Pairing{PairingResult::Paired, std::move(own)};
}

PeerCertificate PhoneAccounts::PinnedCertificate(const Logger& log, const std::string& uuid) {
  const std::string path = ToUtf8(devices_.CertificatePath(uuid));
  CertificatePtr pinned = pinnedCertificates_.Load(path);
  if (!pinned) {
    log.Log("SSL: Failed to load pair certificate from location: " + path, LogImportance::Security);
    return nullptr;
  }
  const std::string weakKey = PhoneKeyRefusal(pinned.get());
  if (!weakKey.empty()) {
    log.Log("SSL: the pair certificate at " + path + " is refused: it holds " + weakKey + "; the phone must pair again",
            LogImportance::Security);
    return nullptr;
  }
  return PeerCertificate(pinned.release());
}

bool PhoneAccounts::AcceptsPhoneKey(const X509* certificate) { return PhoneKeyRefusal(certificate).empty(); }

bool PhoneAccounts::StoreUnusable(const Logger& log, StoreCheck check) {
  return store_ == nullptr || !store_->CheckCondition(log, check).Usable();
}

AccountResult PhoneAccounts::StoreOutcome(const Logger& log, bool succeeded) {
  if (succeeded) return AccountResult::Done;
  // The folder may have broken during the command, or takes files but cannot be listed.
  return StoreUnusable(log, StoreCheck::WithListing) ? AccountResult::NoStore : AccountResult::Failed;
}

AccountResult PhoneAccounts::Check(const Logger& log, PhoneKey key) {
  if (StoreUnusable(log, StoreCheck::Quick)) return AccountResult::NoStore;
  SecretBytes text;
  return StoreOutcome(log, store_->FindRecord(log, key, text));
}

AccountResult PhoneAccounts::Register(const Logger& log, PhoneKey key, PhoneText account, PhoneText password,
                                      const std::string& provenUuid) {
  if (StoreUnusable(log, StoreCheck::Quick)) return AccountResult::NoStore;
  if (!AllowedName(account) || !IsAllowedPassword(password)) return AccountResult::Failed;
  if (!rates_.TakeRegister(provenUuid)) {
    log.Log("Register refused: the phone registers too often", LogImportance::Security);
    ReportSecurityEvent(SecurityEvent::LimitReached, {"registers of a phone", PhoneNamed(provenUuid)});
    return AccountResult::Failed;
  }
  // A key that opens a record adds to it; a new key makes a record, and a pinned phone makes few.
  if (!provenUuid.empty()) {
    SecretBytes text;
    if (!store_->FindRecord(log, key, text) && !devices_.AdmitRecordKey(provenUuid, key)) {
      log.Log("Register refused: the phone has records under as many keys as it may", LogImportance::Security);
      ReportSecurityEvent(SecurityEvent::LimitReached, {"record keys of a phone", PhoneNamed(provenUuid)});
      return AccountResult::Failed;
    }
  }
  return StoreOutcome(log, store_->AddAccount(log, key, account, password));
}

AccountResult PhoneAccounts::Change(const Logger& log, PhoneKey key, PhoneText account, PhoneText newAccount,
                                    PhoneText newPassword) {
  if (StoreUnusable(log, StoreCheck::Quick)) return AccountResult::NoStore;
  if (!AllowedName(account) || !AllowedNewName(newAccount) || !AllowedNewPassword(newPassword)) {
    return AccountResult::Failed;
  }
  return StoreOutcome(log, store_->ChangeAccount(log, key, account, newAccount, newPassword));
}

AccountResult PhoneAccounts::Remove(const Logger& log, PhoneKey key, PhoneText account) {
  if (StoreUnusable(log, StoreCheck::Quick)) return AccountResult::NoStore;
  return StoreOutcome(log, store_->RemoveAccount(log, key, account));
}

AccountResult PhoneAccounts::Unlock(const Logger& log, PhoneKey key, PhoneText account, AdmittedUnlock& admitted,
                                    const std::string& provenUuid) {
  if (StoreUnusable(log, StoreCheck::Quick)) return AccountResult::NoStore;
  // Such a name cannot be registered; one an older version stored is not an account either.
  if (!AllowedName(account)) return AccountResult::Failed;
  SecretBytes text;
  SecretBytes password;
  if (!store_->FindRecord(log, key, text)) return StoreOutcome(log, false);
  if (!LookUpPassword(std::move(text), account, password)) return AccountResult::Failed;
  if (!AllowedStoredPassword(password)) {
    log.Log("Unlock refused: the stored password holds U+0000, which no Windows password can; change it");
    return AccountResult::Failed;
  }
  // Counted once the key and the account are found, so a peer without them uses up nobody's rate.
  // A Bluetooth session proves no uuid: there the phone is its key.
  if (!rates_.TakeUnlock(provenUuid.empty() ? PhoneRates::KeyIdentity(key) : provenUuid)) {
    log.Log("Unlock refused: the phone unlocks too often", LogImportance::Security);
    ReportSecurityEvent(SecurityEvent::LimitReached, {"unlocks of a phone", PhoneNamed(provenUuid)});
    return AccountResult::NotAdmitted;
  }
  const WideString name = AccountText(account);
  const QualifiedName parts = SplitQualifiedName(name);
  auto unlocked = std::make_unique<HandedOverAccount>();
  unlocked->userName = WideString(parts.userName);
  // "\bob" names the computer's own account, as ".\bob" does.
  if (parts.domain) unlocked->domain = parts.domain->empty() ? WideString(u".") : WideString(*parts.domain);
  unlocked->phone = provenUuid;
  // Each hand-off is a logon attempt against the account: one at a time, and none while the account
  // waits for this phone after a failed logon.
  if (handOff_ != nullptr) {
    const UnlockVerdict verdict = handOff_->Admit(unlocked->userName, unlocked->domain, provenUuid);
    if (!Admitted(log, verdict)) return AccountResult::NotAdmitted;
    unlocked->phoneProven = verdict.phoneProven;
  }
  unlocked->password = PasswordText(password);
  admitted = AdmittedUnlock(handOff_, std::move(unlocked));
  return AccountResult::Done;
}

AccountResult PhoneAccounts::Unpair(const Logger& log, PhoneKey key, const std::string& uuid,
                                    const std::string& provenUuid) {
  if (StoreUnusable(log, StoreCheck::Quick)) return AccountResult::NoStore;
  if (!store_->DeleteRecord(log, key)) return StoreOutcome(log, false);
  if (!provenUuid.empty()) devices_.ForgetRecordKey(provenUuid, key);
  if (!provenUuid.empty() && uuid == provenUuid) {
    devices_.Remove(uuid);
    ReportSecurityEvent(SecurityEvent::PhoneUnpaired, {uuid});
  }
  return AccountResult::Done;
}

}  // namespace tavrin
