#pragma once
#include <cstddef>
#include <string>

#include "certificates/certificate.h"
#include "platform/wide_text.h"

namespace tavrin {

// The largest certificate file read, far above one PEM certificate (a phone's arrives in a field of
// at most 4096 bytes).
inline constexpr std::size_t kMaxCertificateFileBytes = 64 * 1024;

// The first PEM certificate in the file at a UTF-8 path, or null. Logs on the "main" channel why
// not: "Failed to open certificate file for reading: " or "Failed to read certificate: ", each
// followed by the path. A path longer than 259 bytes cannot be opened.
CertificatePtr LoadCertificateFile(const std::string& utf8Path);

// The two steps of LoadCertificateFile, for a caller that keeps what it parsed. Reading gives false
// (after the open failure's log line) when the file does not open, and otherwise at most
// kMaxCertificateFileBytes + 1 bytes: one more than the bound marks a file too big to parse.
bool ReadCertificateFileBytes(const std::string& utf8Path, std::string& bytes);
// The first PEM certificate in bytes read from utf8Path, or null after "Failed to read certificate: ".
CertificatePtr ParseCertificateFileBytes(const std::string& bytes, const std::string& utf8Path);

// Writes one PEM certificate to the file at a UTF-8 path, replacing any existing file. A null
// certificate gives false and touches nothing. Logs "Failed to open certificate file for writing: "
// or "Failed to write certificate file content: " with the path.
bool WriteCertificateFile(const std::string& utf8Path, const X509* certificate);

// What a pinned certificate's file holds, read through the file seam.
enum class CertificateFileState {
  Missing,          // nothing at the path
  Unopenable,       // something is there that cannot be opened (a folder, a file held open)
  NotACertificate,  // empty, cut short, too big or not PEM: what a crash or a full disk leaves
  Certificate,
};
// Reads the file at path; the certificate when it holds one. Logs "Failed to open certificate file
// for reading: " or "Failed to read certificate: " with the path, as LoadCertificateFile does.
CertificateFileState ReadCertificateFile(const WideString& path, CertificatePtr& certificate);

// The temporary file beside path that ReplaceCertificateFile writes first.
WideString CertificateDraftPath(const WideString& path);

// Writes one PEM certificate to CertificateDraftPath(path), flushes it, renames it over path and
// flushes the folder, so path holds its old content or the whole certificate at every instant.
// Logs as WriteCertificateFile; a failed write removes the draft.
bool ReplaceCertificateFile(const WideString& path, const X509* certificate);

// The whole file as text, up to its first zero byte; empty on any failure. A file that cannot be
// opened is logged as "Failed to open certificate file: ", the path, " error code: " and the
// platform's error number.
std::string ReadCertificateText(const WideString& path);

}  // namespace tavrin
