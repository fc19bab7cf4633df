#include "certificates/device_certificates.h"

#include <openssl/x509.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "base/data_folders.h"
#include "base/mutex.h"
#include "certificates/certificate_files.h"
#include "certificates/file_replacement.h"
#include "certificates/phone_certificate_rules.h"
#include "certificates/phone_logons.h"
#include "certificates/phone_record_keys.h"
#include "certificates/pinning_lock.h"
#include "logging/logger.h"
#include "platform/files.h"

namespace tavrin {

namespace {

bool IsRefusedCharacter(char16_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case u'\\':
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
      return true;
    default:
      return false;
  }
}

bool PlainFolderName(const std::string& uuid, WideString& name) {
  if (!FromUtf8(uuid, name)) return false;
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (IsRefusedCharacter(c)) return false;
  }
  return true;
}

}  // namespace

bool IsPlainFolderName(const std::string& uuid) {
  WideString name;
  return PlainFolderName(uuid, name);
}

PairingGate::PairingGate(PairingLimits limits, Clock now) : limits_(limits), now_(std::move(now)) {}

bool PairingGate::Admit(const WideString& devicesFolder, const std::string& source, bool addsPhone,
                        std::size_t pinnedPhones, const std::function<bool()>& makeRoom) {
  MutexLock guard(lock_);
  const auto now = now_();
  if (devicesFolder != folder_) {
    folder_ = devicesFolder;
    admitted_.clear();
    admittedFrom_.clear();
    lastLogged_.reset();
  }
  const auto forgetOld = [&](Times& times) {
    while (!times.empty() && now - times.front() >= limits_.window) times.pop_front();
  };
  forgetOld(admitted_);
  for (auto it = admittedFrom_.begin(); it != admittedFrom_.end();) {
    forgetOld(it->second);
    it = it->second.empty() ? admittedFrom_.erase(it) : std::next(it);
  }
  std::string refusal;
  const auto from = admittedFrom_.find(source);
  const std::size_t fromSource = from == admittedFrom_.end() ? 0 : from->second.size();
  if (admitted_.size() >= limits_.newPairingsPerWindow) {
    refusal = std::to_string(limits_.newPairingsPerWindow) + " new pairings within the last minute already";
  } else if (fromSource >= limits_.newPairingsPerSource) {
    refusal = std::to_string(limits_.newPairingsPerSource) + " new pairings from " +
              (source.empty() ? std::string("Bluetooth") : source) + " within the last minute already";
  } else if (addsPhone && pinnedPhones >= limits_.maxPinnedPhones && !makeRoom()) {
    refusal = std::to_string(pinnedPhones) + " phones are pinned already, each in use or pinned less than " +
              std::to_string(limits_.unusedSlotAge.count() / 60) + " minutes ago";
  }
  if (refusal.empty()) {
    admitted_.push_back(now);
    admittedFrom_[source].push_back(now);
    return true;
  }
  LogRefusalLocked(now, refusal);
  return false;
}

void PairingGate::Refuse(const std::string& refusal) {
  MutexLock guard(lock_);
  LogRefusalLocked(now_(), refusal);
}

void PairingGate::LogRefusalLocked(std::chrono::steady_clock::time_point now, const std::string& refusal) {
  if (lastLogged_ && now - *lastLogged_ < limits_.window) return;
  lastLogged_ = now;
  LogMain("New pairing refused: " + refusal, LogImportance::Security);
}

namespace {

// The files beside a phone's pinned certificate that hold what it proved or made.
constexpr const char16_t* kPhoneTagFileNames[] = {kPhoneLogonsFileName, kPhoneRecordKeysFileName};

constexpr std::size_t kMaxListedPhones = 10000;

// The phone folders that hold a pinned certificate, up to the listing's bound.
std::size_t CountPinnedPhones(const WideString& devices) {
  std::vector<WideString> names;
  if (!ListFolder(devices, kMaxListedPhones, names)) return 0;
  std::size_t pinned = 0;
  for (const WideString& name : names) {
    if (PathExists(devices + kPathSeparator + name + kPathSeparator + u"certificate.pem")) ++pinned;
  }
  return pinned;
}

// Drafts left by a write that was cut off, and phone folders left empty by one cut off before it
// wrote; once per devices folder and process (the lock is held).
void RemoveLeftoversOnce(const WideString& devices) TAVRIN_REQUIRES(PinningLock()) {
  static WideString swept;
  if (swept == devices) return;
  std::vector<WideString> names;
  if (!ListFolder(devices, kMaxListedPhones, names)) return;
  swept = devices;
  RemoveFile(DraftPathOf(devices + kPathSeparator + kLogonSecretFileName));
  for (const WideString& name : names) {
    const WideString folder = devices + kPathSeparator + name;
    RemoveFile(CertificateDraftPath(folder + kPathSeparator + u"certificate.pem"));
    const bool pinned = PathExists(folder + kPathSeparator + u"certificate.pem");
    for (const char16_t* kept : kPhoneTagFileNames) {
      const WideString path = folder + kPathSeparator + kept;
      RemoveFile(DraftPathOf(path));
      // Without a pinned certificate they are left by an unpairing cut off before its end.
      if (!pinned) RemoveFile(path);
    }
    RemoveFolder(folder);  // only an empty one goes
  }
}

// Deletes a phone's pinned certificate and what it proved or made, drafts included, then its folder
// if that left it empty.
void RemovePhoneFiles(const WideString& folder) TAVRIN_REQUIRES(PinningLock()) {
  const WideString path = folder + kPathSeparator + u"certificate.pem";
  RemoveFile(path);
  RemoveFile(CertificateDraftPath(path));
  for (const char16_t* kept : kPhoneTagFileNames) {
    RemoveFile(folder + kPathSeparator + kept);
    RemoveFile(DraftPathOf(folder + kPathSeparator + kept));
  }
  RemoveFolder(folder);
}

// Unpairs the phone pinned the longest ago among those pinned at least minimumAge ago that hold
// neither a record key nor a logon, never the folder being paired; false when there is none. The
// age is the file system's: the pinned file's last write against the file system's clock now.
bool UnpairUnusedPhone(const WideString& devices, const WideString& pairing, std::chrono::seconds minimumAge)
    TAVRIN_REQUIRES(PinningLock()) {
  std::vector<WideString> names;
  if (!ListFolder(devices, kMaxListedPhones, names)) return false;
  const std::int64_t minimum = std::chrono::duration_cast<std::chrono::nanoseconds>(minimumAge).count();
  WideString oldest;
  std::int64_t oldestAge = -1;
  for (const WideString& name : names) {
    const WideString folder = devices + kPathSeparator + name;
    if (folder == pairing) continue;
    bool used = false;
    for (const char16_t* kept : kPhoneTagFileNames) used = used || PathExists(folder + kPathSeparator + kept);
    FileIdentity pinned;
    if (used || !QueryFileIdentity(folder + kPathSeparator + u"certificate.pem", pinned)) continue;
    const std::int64_t age = pinned.queriedAt - pinned.modifiedAt;
    if (age >= minimum && age > oldestAge) {
      oldest = folder;
      oldestAge = age;
    }
  }
  if (oldestAge < 0) return false;
  RemovePhoneFiles(oldest);
  LogMain("Pairing slot reclaimed: unpaired " + ToUtf8(oldest) + ", pinned " +
              std::to_string(oldestAge / 60'000'000'000) + " minutes ago and never used",
          LogImportance::Security);
  return true;
}

}  // namespace

DeviceCertificates::DeviceCertificates(WideString devicesFolder, PairingLimits limits, PairingGate::Clock now,
                                       PairingWindow* window)
    : devices_(std::move(devicesFolder)), gate_(limits, std::move(now)), window_(window) {}

WideString DeviceCertificates::FolderPath(const std::string& uuid) const {
  WideString name;
  if (!PlainFolderName(uuid, name)) return {};
  return devices_ + kPathSeparator + name;
}

WideString DeviceCertificates::CertificatePath(const std::string& uuid) const {
  const WideString folder = FolderPath(uuid);
  if (folder.empty()) return {};
  return folder + kPathSeparator + u"certificate.pem";
}

PinResult DeviceCertificates::Pin(const std::string& uuid, const X509* certificate, const std::string& source) {
  if (certificate == nullptr) return PinResult::Refused;
  const WideString folder = FolderPath(uuid);
  if (folder.empty()) return PinResult::Refused;
  const std::string weakKey = PhoneKeyRefusal(certificate);
  if (!weakKey.empty()) {
    LogMain("Pairing refused: the phone's certificate holds " + weakKey, LogImportance::Security);
    return PinResult::Refused;
  }
  const WideString path = folder + kPathSeparator + u"certificate.pem";
  const WideString& devices = devices_;

  MutexLock guard(PinningLock());
  RemoveLeftoversOnce(devices);
  CertificatePtr pinned;
  const CertificateFileState state = ReadCertificateFile(path, pinned);
  // A key refused now (pinned by an older version) can never raise TLS: it is no pinning either.
  const std::string pinnedWeakKey = state == CertificateFileState::Certificate ? PhoneKeyRefusal(pinned.get()) : "";
  switch (state) {
    case CertificateFileState::Certificate:
      if (!pinnedWeakKey.empty()) break;
      return X509_cmp(pinned.get(), certificate) == 0 ? PinResult::Matched : PinResult::Refused;
    case CertificateFileState::Unopenable:
      return PinResult::Refused;
    case CertificateFileState::NotACertificate:
    case CertificateFileState::Missing:
      break;
  }
  const bool addsPhone = state == CertificateFileState::Missing;
  // Asked under the pinning lock, which is held until the window hears of the phone pinned.
  if (window_ != nullptr) {
    const std::string refusal = window_->NewPhoneRefusal();
    if (!refusal.empty()) {
      gate_.Refuse(refusal);
      return PinResult::Closed;
    }
  }
  // Called by the gate with the pinning lock still held by this thread.
  const auto makeRoom = [&]() TAVRIN_REQUIRES(PinningLock()) {
    return UnpairUnusedPhone(devices, folder, gate_.Limits().unusedSlotAge);
  };
  if (!gate_.Admit(devices, source, addsPhone, addsPhone ? CountPinnedPhones(devices) : 0, makeRoom))
    return PinResult::OverLimit;
  if (!pinnedWeakKey.empty()) {
    LogMain("Replacing the pinned certificate " + ToUtf8(path) + ", which holds " + pinnedWeakKey,
            LogImportance::Security);
  } else if (!addsPhone) {
    LogMain("Replacing the unusable pinned certificate " + ToUtf8(path), LogImportance::Security);
  }
  // An existing folder is fine; one that cannot be made fails the write below.
  if (MakeFolder(folder)) FlushFolder(devices);
  // What an earlier phone under this uuid proved or made is not this certificate's.
  for (const char16_t* kept : kPhoneTagFileNames) RemoveFile(folder + kPathSeparator + kept);
  if (!ReplaceCertificateFile(path, certificate)) return PinResult::Refused;
  if (window_ != nullptr) window_->NewPhonePinned();
  return PinResult::Pinned;
}

void DeviceCertificates::Remove(const std::string& uuid) {
  const WideString folder = FolderPath(uuid);
  if (folder.empty()) return;
  MutexLock guard(PinningLock());
  RemovePhoneFiles(folder);
}

bool DeviceCertificates::HasLoggedOn(const std::string& uuid, const WideString& account) {
  const WideString folder = FolderPath(uuid);
  if (folder.empty()) return false;
  MutexLock guard(PinningLock());
  return tavrin::HasLoggedOn(devices_, folder, account);
}

bool DeviceCertificates::NoteLoggedOn(const std::string& uuid, const WideString& account) {
  const WideString folder = FolderPath(uuid);
  if (folder.empty()) return false;
  MutexLock guard(PinningLock());
  if (!PathExists(folder + kPathSeparator + u"certificate.pem")) return false;
  return tavrin::NoteLoggedOn(devices_, folder, account);
}

bool DeviceCertificates::AdmitRecordKey(const std::string& uuid, TagItem key) {
  const WideString folder = FolderPath(uuid);
  if (folder.empty()) return false;
  MutexLock guard(PinningLock());
  if (!PathExists(folder + kPathSeparator + u"certificate.pem")) return false;
  return tavrin::AdmitRecordKey(devices_, folder, key, gate_.Limits().recordKeysPerPhone);
}

void DeviceCertificates::ForgetRecordKey(const std::string& uuid, TagItem key) {
  const WideString folder = FolderPath(uuid);
  if (folder.empty()) return;
  MutexLock guard(PinningLock());
  // A key still noted only narrows the phone's room for new keys.
  if (!tavrin::ForgetRecordKey(devices_, folder, key)) LogMain("A phone's removed record could not be forgotten");
}

}  // namespace tavrin
