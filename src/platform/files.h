#pragma once
#include <string>

#include "platform/wide_text.h"

namespace tavrin {

// The separator the platform's paths use between folder and name.
extern const char16_t kPathSeparator;

// True when a file or folder exists at path (PathFileExistsW). The empty path never exists.
bool PathExists(const WideString& path) noexcept;

// Appends bytes to the file at a UTF-8 path, creating it when missing, in one open, write and close.
// Other writers may have the file open at the same time. False if the file cannot be opened or
// written.
bool AppendToFile(const std::string& utf8Path, const std::string& bytes) noexcept;

}  // namespace tavrin
