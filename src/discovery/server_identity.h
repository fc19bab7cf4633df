#pragma once
#include <cstddef>
#include <string>

#include "platform/wide_text.h"

namespace tavrin {

class CredentialStore;

// The most bytes "compName" carries: a NetBIOS name's length.
inline constexpr std::size_t kMaxReplyNameBytes = 15;

// The computer name as the discovery and Bluetooth servers send it.
struct ReplyName {
  WideString computerName;  // as the system names it (empty when it cannot be read)
  std::string bytes;        // its ANSI code page form, at most kMaxReplyNameBytes
  bool replaced = false;    // a character without a form in the code page became its default character
  bool shortened = false;   // the form was cut before a character that did not fit whole
};

// Reads the computer name and converts it (ToAnsiText). A name the code page cannot hold whole is
// still sent, in the best form it allows, so discovery never stops for it.
ReplyName ComputerNameForReplies();

// Why the name goes out otherwise than the system spells it, in a sentence for the log and the
// host's readiness; empty when it goes out as it is.
std::string ReplyNameProblem(const ReplyName& name);

// The store's ComputerId text; empty without a store.
std::string ComputerIdOf(const CredentialStore* store);

}  // namespace tavrin
