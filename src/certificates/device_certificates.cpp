#include "certificates/device_certificates.h"

#include <openssl/x509.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "base/data_folders.h"
#include "base/mutex.h"
#include "certificates/certificate_files.h"
#include "certificates/file_replacement.h"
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

bool PairingGate::Admit(const WideString& devicesFolder, bool addsPhone, std::size_t pinnedPhones) {
  MutexLock guard(lock_);
  const auto now = now_();
  if (devicesFolder != folder_) {
    folder_ = devicesFolder;
    admitted_.clear();
    lastLogged_.reset();
  }
  while (!admitted_.empty() && now - admitted_.front() >= limits_.window) admitted_.pop_front();
  const bool full = addsPhone && pinnedPhones >= limits_.maxPinnedPhones;
  if (!full && admitted_.size() < limits_.newPairingsPerWindow) {
    admitted_.push_back(now);
    return true;
  }
  if (!lastLogged_ || now - *lastLogged_ >= limits_.window) {
    lastLogged_ = now;
    LogMain(full ? "New pairing refused: " + std::to_string(pinnedPhones) + " phones are pinned already"
                 : "New pairing refused: " + std::to_string(limits_.newPairingsPerWindow) +
                       " new pairings within the last minute already",
            LogImportance::Security);
  }
  return false;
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

}  // namespace

DeviceCertificates::DeviceCertificates(WideString devicesFolder, PairingLimits limits, PairingGate::Clock now)
    : devices_(std::move(devicesFolder)), gate_(limits, std::move(now)) {}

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

PinResult DeviceCertificates::Pin(const std::string& uuid, const X509* certificate) {
  if (certificate == nullptr) return PinResult::Refused;
  const WideString folder = FolderPath(uuid);
  if (folder.empty()) return PinResult::Refused;
  const WideString path = folder + kPathSeparator + u"certificate.pem";
  const WideString& devices = devices_;

  MutexLock guard(PinningLock());
  RemoveLeftoversOnce(devices);
  CertificatePtr pinned;
  const CertificateFileState state = ReadCertificateFile(path, pinned);
  switch (state) {
    case CertificateFileState::Certificate:
      return X509_cmp(pinned.get(), certificate) == 0 ? PinResult::Matched : PinResult::Refused;
    case CertificateFileState::Unopenable:
      return PinResult::Refused;
    case CertificateFileState::NotACertificate:
    case CertificateFileState::Missing:
      break;
  }
  const bool addsPhone = state == CertificateFileState::Missing;
  if (!gate_.Admit(devices, addsPhone, addsPhone ? CountPinnedPhones(devices) : 0)) return PinResult::OverLimit;
  if (!addsPhone) LogMain("Replacing the unusable pinned certificate " + ToUtf8(path), LogImportance::Security);
  // An existing folder is fine; one that cannot be made fails the write below.
  if (MakeFolder(folder)) FlushFolder(devices);
  // What an earlier phone under this uuid proved or made is not this certificate's.
  for (const char16_t* kept : kPhoneTagFileNames) RemoveFile(folder + kPathSeparator + kept);
  return ReplaceCertificateFile(path, certificate) ? PinResult::Pinned : PinResult::Refused;
}

void DeviceCertificates::Remove(const std::string& uuid) {
  const WideString folder = FolderPath(uuid);
  if (folder.empty()) return;
  MutexLock guard(PinningLock());
  const WideString path = folder + kPathSeparator + u"certificate.pem";
  RemoveFile(path);
  RemoveFile(CertificateDraftPath(path));
  for (const char16_t* kept : kPhoneTagFileNames) {
    RemoveFile(folder + kPathSeparator + kept);
    RemoveFile(DraftPathOf(folder + kPathSeparator + kept));
  }
  RemoveFolder(folder);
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
  return tavrin::AdmitRecordKey(devices_, folder, key);
}

void DeviceCertificates::ForgetRecordKey(const std::string& uuid, TagItem key) {
  const WideString folder = FolderPath(uuid);
  if (folder.empty()) return;
  MutexLock guard(PinningLock());
  // A key still noted only narrows the phone's room for new keys.
  if (!tavrin::ForgetRecordKey(devices_, folder, key)) LogMain("A phone's removed record could not be forgotten");
}

}  // namespace tavrin
