#include "accounts/phone_accounts.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <optional>
#include <utility>

#include "accounts/account_name_rules.h"
#include "base/qualified_name.h"
#include "base/secret_bytes.h"
#include "certificates/certificate_files.h"
#include "certificates/device_certificates.h"
#include "certificates/pinned_certificate_cache.h"
#include "handoff/account_hand_off.h"
#include "platform/utf16le.h"
#include "platform/uuid.h"
#include "store/credential_store.h"

namespace tavrin {

namespace {

// A phone's certificate carries no secret; an encrypted PEM is refused instead of letting OpenSSL
// ask for a pass phrase on a console.
int RefusePassPhrase(char*, int, int, void*) { return -1; }

CertificatePtr ParsePemCertificate(const std::string& text) {
  BIO* memory = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (memory == nullptr) return nullptr;
  CertificatePtr certificate(PEM_read_bio_X509(memory, nullptr, RefusePassPhrase, nullptr));
  BIO_free(memory);
  return certificate;
}

// The account name's UTF-16LE bytes as wide text; an odd last byte is left out.
WideString AccountText(PhoneText bytes) { return DecodeUtf16Le(bytes); }

bool AllowedName(PhoneText bytes) { return IsAllowedAccountName(AccountText(bytes)); }

// The password as the tile needs it: UTF-16 units without the terminator LookUpPassword adds.
SecretWideText PasswordText(const SecretBytes& stored) {
  const std::size_t units = stored.size() / 2;
  SecretWideText password(units > 0 ? units - 1 : 0);
  DecodeUtf16Le(stored.data(), password.size(), password.data());
  return password;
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

bool PhoneAccounts::IsPhoneUuid(const std::string& uuid) noexcept { return uuid.size() == kUuidTextLength; }

Pairing PhoneAccounts::Pair(const std::string& uuid, const std::string& certificatePem, const std::string& source) {
  if (!IsPhoneUuid(uuid)) return Pairing{PairingResult::BadUuid, {}};
  const CertificatePtr certificate = ParsePemCertificate(certificatePem);
  if (!certificate) LogMain("Failed to parse certificate from string!");
  switch (devices_.Pin(uuid, certificate.get(), source)) {
    case PinResult::Matched:
    case PinResult::Pinned:
      break;
    case PinResult::OverLimit:
      return Pairing{PairingResult::LimitReached, {}};
    case PinResult::Closed:
      return Pairing{PairingResult::PairingClosed, {}};
    case PinResult::Refused:
      return Pairing{PairingResult::CertificateRefused, {}};
  }
  std::string own = ReadCertificateText(ownCertificatePath_);
  if (own.empty()) return Pairing{PairingResult::OwnCertificateUnreadable, {}};
  return Pairing{PairingResult::Paired, std::move(own)};
}

PeerCertificate PhoneAccounts::PinnedCertificate(const Logger& log, const std::string& uuid) {
  const std::string path = ToUtf8(devices_.CertificatePath(uuid));
  CertificatePtr pinned = pinnedCertificates_.Load(path);
  if (!pinned) {
    log.Log("SSL: Failed to load pair certificate from location: " + path, LogImportance::Security);
    return nullptr;
  }
  return PeerCertificate(pinned.release());
}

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
  if (!AllowedName(account)) return AccountResult::Failed;
  if (!rates_.TakeRegister(provenUuid)) {
    log.Log("Register refused: the phone registers too often", LogImportance::Security);
    return AccountResult::Failed;
  }
  // A key that opens a record adds to it; a new key makes a record, and a pinned phone makes few.
  if (!provenUuid.empty()) {
    SecretBytes text;
    if (!store_->FindRecord(log, key, text) && !devices_.AdmitRecordKey(provenUuid, key)) {
      log.Log("Register refused: the phone has records under as many keys as it may", LogImportance::Security);
      return AccountResult::Failed;
    }
  }
  return StoreOutcome(log, store_->AddAccount(log, key, account, password));
}

AccountResult PhoneAccounts::Change(const Logger& log, PhoneKey key, PhoneText account, PhoneText newAccount,
                                    PhoneText newPassword) {
  if (StoreUnusable(log, StoreCheck::Quick)) return AccountResult::NoStore;
  if (!AllowedName(account) || !AllowedName(newAccount)) return AccountResult::Failed;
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
  // Counted once the key and the account are found, so a peer without them uses up nobody's rate.
  // A Bluetooth session proves no uuid: there the phone is its key.
  if (!rates_.TakeUnlock(provenUuid.empty() ? PhoneRates::KeyIdentity(key) : provenUuid)) {
    log.Log("Unlock refused: the phone unlocks too often", LogImportance::Security);
    return AccountResult::NotAdmitted;
  }
  const WideString name = AccountText(account);
  const QualifiedName parts = SplitQualifiedName(name);
  auto unlocked = std::make_unique<HandedOverAccount>();
  unlocked->userName = WideString(parts.userName);
  if (parts.domain) unlocked->domain = WideString(*parts.domain);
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
  if (!provenUuid.empty() && uuid == provenUuid) devices_.Remove(uuid);
  return AccountResult::Done;
}

}  // namespace tavrin
