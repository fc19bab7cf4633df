#pragma once
#include <string>

namespace tavrin::phone {

// Reads a password: one line from standard input when fromStdin, otherwise from the terminal
// without echo. False when there is no input or no terminal.
bool ReadPassword(const std::string& prompt, bool fromStdin, std::string& out);

}  // namespace tavrin::phone
