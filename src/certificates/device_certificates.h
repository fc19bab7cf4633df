#pragma once
#include <string>

#include <openssl/types.h>

#include "platform/wide_text.h"

namespace tavrin {

// Each paired phone's certificate is pinned in its own folder under the devices folder:
// DevicesFolder / uuid / certificate.pem. A uuid counts as paired when that file exists. The uuid
// arrives as bytes from the phone and names a folder only when IsPlainFolderName accepts it;
// a refused uuid yields empty paths, and every operation then does nothing and fails.

// True for valid UTF-8 that is not empty, not "." or "..", and holds none of \ / : * ? " < > |
// nor any character below U+0020.
bool IsPlainFolderName(const std::string& uuid);

// DevicesFolder, the separator and the uuid; empty for a refused uuid.
WideString DeviceFolderPath(const std::string& uuid);

// DeviceFolderPath, the separator and "certificate.pem"; empty for a refused uuid. The file need
// not exist: the TLS start of a phone that never paired then fails as for a missing file.
WideString DeviceCertificatePath(const std::string& uuid);

// Pins certificate under the uuid the first time it pairs (creating the phone's folder), and
// otherwise tells whether it is identical to the pinned one (X509_cmp); a mismatch changes
// nothing. False for a null certificate, a refused uuid, a pinned file that does not load, or a
// failed write. The caller keeps ownership of certificate. Calls are serialised process-wide, so a
// pairing over TCP and one over Bluetooth under the same uuid cannot both pin.
bool StoreOrMatchDeviceCertificate(const std::string& uuid, const X509* certificate);

// Deletes the pinned certificate, then the phone's folder if that left it empty. Does nothing for
// a refused uuid; failures are ignored.
void RemoveDeviceFolder(const std::string& uuid);

}  // namespace tavrin
