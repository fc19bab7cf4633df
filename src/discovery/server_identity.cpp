#include "discovery/server_identity.h"

#include "platform/computer_name.h"
#include "store/credential_store.h"

namespace tavrin {

bool ComputerNameForReplies(std::string& out) {
  WideString name;
  ReadComputerName(name);  // a failure leaves the name empty, which is still sent
  return ToSingleByteText(name, 15, out);
}

std::string ComputerIdOf(const CredentialStore* store) {
  return store == nullptr ? std::string() : store->ComputerId();
}

}  // namespace tavrin
