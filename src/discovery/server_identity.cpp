#include "discovery/server_identity.h"

#include "platform/ansi_text.h"
#include "platform/computer_name.h"
#include "store/credential_store.h"

namespace tavrin {

ReplyName ComputerNameForReplies() {
  ReplyName name;
  ReadComputerName(name.computerName);  // a failure leaves the name empty, which is still sent
  AnsiText form = ToAnsiText(name.computerName, kMaxReplyNameBytes);
  name.bytes = std::move(form.bytes);
  name.replaced = form.replaced;
  name.shortened = form.shortened;
  return name;
}

std::string ReplyNameProblem(const ReplyName& name) {
  if (!name.replaced && !name.shortened) return {};
  const std::string codePage = "the ANSI code page (" + std::to_string(AnsiCodePage()) + ")";
  std::string why;
  if (name.replaced) why = "has characters " + codePage + " cannot hold";
  if (name.shortened) {
    why += std::string(why.empty() ? "" : " and ") + "is longer than " + std::to_string(kMaxReplyNameBytes) +
           " bytes in " + (name.replaced ? "it" : codePage);
  }
  return "the computer name " + ToUtf8(name.computerName) + " " + why + ": discovery and Bluetooth send it as " +
         ToUtf8(FromAnsiText(name.bytes));
}

std::string ComputerIdOf(const CredentialStore* store) {
  return store == nullptr ? std::string() : store->ComputerId();
}

}  // namespace tavrin
