#pragma once
#include <string>

namespace tavrin {

class CredentialStore;

// The computer name as the discovery and Bluetooth servers send it: read once, at most 15
// characters, each of U+0001 to U+00FF as one byte. False when the name holds a character above
// U+00FF, which stops the server that asked.
bool ComputerNameForReplies(std::string& out);

// The store's ComputerId text; empty without a store.
std::string ComputerIdOf(const CredentialStore* store);

}  // namespace tavrin
