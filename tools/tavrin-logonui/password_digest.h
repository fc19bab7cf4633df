#pragma once
#include <cstddef>
#include <string>

namespace tavrin::logonui {

// What the host may say about a password without showing it: the SHA-256 (lowercase hex) of its
// UTF-16LE bytes, as the tests compare it, and its length in characters, as the readable view shows.
std::string PasswordDigest(const char16_t* text, std::size_t length);
std::size_t PasswordCharacters(const char16_t* text, std::size_t length);

}  // namespace tavrin::logonui
