#include "certificates/certificate_files.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>

#include "certificates/file_replacement.h"
#include "logging/logger.h"
#include "platform/files.h"

namespace tavrin {

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// A certificate never carries an encrypted PEM block; refusing a pass phrase keeps OpenSSL from
// ever asking for one on a console.
int RefusePassPhrase(char*, int, int, void*) { return -1; }

// Reads at most limit + 1 bytes, so a caller can tell a file that is too big.
bool ReadBounded(BIO* input, std::size_t limit, std::string& bytes) {
  bytes.assign(limit + 1, '\0');
  std::size_t total = 0;
  while (total < bytes.size()) {
    const int got = BIO_read(input, bytes.data() + total, static_cast<int>(bytes.size() - total));
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  bytes.resize(total);
  return total <= limit;
}

}  // namespace

bool ReadCertificateFileBytes(const std::string& utf8Path, std::string& bytes) {
  bytes.clear();
  BioPtr file(BIO_new(BIO_s_file()));
  if (!file) return false;
  if (!PathFitsBuffer(utf8Path) || BIO_read_filename(file.get(), utf8Path.c_str()) != 1) {
    LogMain("Failed to open certificate file for reading: " + utf8Path);
    return false;
  }
  ReadBounded(file.get(), kMaxCertificateFileBytes, bytes);
  return true;
}

CertificatePtr ParseCertificateFileBytes(const std::string& bytes, const std::string& utf8Path) {
  X509* certificate = nullptr;
  if (bytes.size() <= kMaxCertificateFileBytes) {
    BioPtr memory(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (memory) certificate = PEM_read_bio_X509(memory.get(), nullptr, RefusePassPhrase, nullptr);
  }
  if (certificate == nullptr) {
    LogMain("Failed to read certificate: " + utf8Path);
    return nullptr;
  }
  return CertificatePtr(certificate);
}

CertificatePtr LoadCertificateFile(const std::string& utf8Path) {
  std::string bytes;
  if (!ReadCertificateFileBytes(utf8Path, bytes)) return nullptr;
  return ParseCertificateFileBytes(bytes, utf8Path);
}

bool WriteCertificateFile(const std::string& utf8Path, const X509* certificate) {
  if (certificate == nullptr) return false;
  BioPtr file(BIO_new(BIO_s_file()));
  if (!file) return false;
  if (!PathFitsBuffer(utf8Path) || BIO_write_filename(file.get(), const_cast<char*>(utf8Path.c_str())) != 1) {
    LogMain("Failed to open certificate file for writing: " + utf8Path);
    return false;
  }
  if (PEM_write_bio_X509(file.get(), certificate) != 1 || BIO_flush(file.get()) != 1) {
    LogMain("Failed to write certificate file content: " + utf8Path);
    return false;
  }
  return true;
}

CertificateFileState ReadCertificateFile(const WideString& path, CertificatePtr& certificate) {
  certificate.reset();
  const std::string utf8Path = ToUtf8(path);
  FileError error;
  FileHandle file = OpenFile(path, FileAccess::Read, FileDisposition::OpenExisting, &error);
  if (!file.IsValid()) {
    if (error.kind == FileErrorKind::NotFound || error.kind == FileErrorKind::PathNotFound) {
      return CertificateFileState::Missing;
    }
    LogMain("Failed to open certificate file for reading: " + utf8Path);
    return CertificateFileState::Unopenable;
  }
  // One byte more than the bound tells a file that is too big; the parse refuses it.
  std::string bytes(kMaxCertificateFileBytes + 1, '\0');
  std::size_t done = 0;
  if (!ReadFromFile(file, bytes.data(), bytes.size(), done)) done = bytes.size();
  bytes.resize(done);
  certificate = ParseCertificateFileBytes(bytes, utf8Path);
  return certificate ? CertificateFileState::Certificate : CertificateFileState::NotACertificate;
}

WideString CertificateDraftPath(const WideString& path) { return DraftPathOf(path); }

bool ReplaceCertificateFile(const WideString& path, const X509* certificate) {
  if (certificate == nullptr) return false;
  const std::string utf8Path = ToUtf8(path);
  BioPtr memory(BIO_new(BIO_s_mem()));
  char* pem = nullptr;
  long pemBytes = 0;
  if (!memory || PEM_write_bio_X509(memory.get(), certificate) != 1 ||
      (pemBytes = BIO_get_mem_data(memory.get(), &pem)) <= 0) {
    LogMain("Failed to write certificate file content: " + utf8Path);
    return false;
  }
  switch (ReplaceWholeFile(path, pem, static_cast<std::size_t>(pemBytes))) {
    case FileReplacement::Replaced:
      return true;
    case FileReplacement::DraftNotOpened:
      LogMain("Failed to open certificate file for writing: " + utf8Path);
      return false;
    case FileReplacement::NotWritten:
      break;
  }
  LogMain("Failed to write certificate file content: " + utf8Path);
  return false;
}

std::string ReadCertificateText(const WideString& path) {
  FileError error;
  FileHandle file = OpenFile(path, FileAccess::Read, FileDisposition::OpenExisting, &error);
  if (!file.IsValid()) {
    LogMain("Failed to open certificate file: " + ToUtf8(path) + " error code: " + std::to_string(error.code));
    return {};
  }
  std::uint64_t size = 0;
  if (!FileSizeOf(file, size) || size == 0 || size > kMaxCertificateFileBytes) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  if (!ReadFromFile(file, text.data(), text.size(), done) || done != text.size()) return {};
  const std::size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

}  // namespace tavrin
