#pragma once
// --identity: the PC's TLS identity taken from files instead of made by the module, so that a
// phone's traces and test vectors can be reproduced byte for byte. Test material only.
#include <filesystem>
#include <string>

namespace tavrin::logonui {

// The files of a fixed identity, in its folder: the module's certificate and encrypted key as the
// module writes them, and the key password in the clear (one line).
inline constexpr char kFixedCertificateFile[] = "certificate.pem";
inline constexpr char kFixedPrivateKeyFile[] = "privKey.pem";
inline constexpr char kFixedKeyPasswordFile[] = "privKeyPass.txt";

// Checks that the key opens with the password and belongs to the certificate, then writes the
// identity into the module's data folder in the module's own form: certificate.pem and privKey.pem
// as they are, the password protected for this account as privKeyPass.crypt. The module finds all
// three present and uses them. False, with error set, when a file is missing, too large or does
// not fit the others; nothing is written then.
bool InstallFixedIdentity(const std::filesystem::path& source, const std::filesystem::path& moduleData,
                          std::string& error);

}  // namespace tavrin::logonui
