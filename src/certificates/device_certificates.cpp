#include "certificates/device_certificates.h"

#include <openssl/x509.h>

#include <mutex>

#include "base/data_folders.h"
#include "certificates/certificate_files.h"
#include "platform/files.h"

namespace tavrin {

namespace {

std::mutex& PinningLock() {
  static std::mutex lock;
  return lock;
}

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

WideString DeviceFolderPath(const std::string& uuid) {
  WideString name;
  if (!PlainFolderName(uuid, name)) return {};
  return DevicesFolder() + kPathSeparator + name;
}

WideString DeviceCertificatePath(const std::string& uuid) {
  const WideString folder = DeviceFolderPath(uuid);
  if (folder.empty()) return {};
  return folder + kPathSeparator + u"certificate.pem";
}

bool StoreOrMatchDeviceCertificate(const std::string& uuid, const X509* certificate) {
  if (certificate == nullptr) return false;
  const WideString folder = DeviceFolderPath(uuid);
  if (folder.empty()) return false;
  const WideString path = folder + kPathSeparator + u"certificate.pem";
  const std::string utf8Path = ToUtf8(path);

  std::lock_guard<std::mutex> guard(PinningLock());
  if (PathExists(path)) {
    const CertificatePtr pinned = LoadCertificateFile(utf8Path);
    return pinned && X509_cmp(pinned.get(), certificate) == 0;
  }
  // An existing folder is fine; one that cannot be made fails the write below.
  MakeFolder(folder);
  return WriteCertificateFile(utf8Path, certificate);
}

void RemoveDeviceFolder(const std::string& uuid) {
  const WideString folder = DeviceFolderPath(uuid);
  if (folder.empty()) return;
  std::lock_guard<std::mutex> guard(PinningLock());
  RemoveFile(folder + kPathSeparator + u"certificate.pem");
  RemoveFolder(folder);
}

}  // namespace tavrin
