#pragma once
#include <cstddef>
#include <vector>

#include "platform/wide_text.h"

namespace tavrin {

// The draft beside path that ReplaceWholeFile writes first.
WideString DraftPathOf(const WideString& path);

enum class FileReplacement {
  Replaced,
  DraftNotOpened,  // the draft could not be made; nothing changed
  NotWritten,      // writing, flushing or renaming the draft failed; it was removed
};

// Writes bytes to DraftPathOf(path), flushes it, renames it over path and flushes the folder, so
// path holds its old content or all of bytes at every instant, whenever the process stops.
FileReplacement ReplaceWholeFile(const WideString& path, const void* bytes, std::size_t size);

// The whole file at path when it holds at most maxBytes; false when it is missing, cannot be read
// or is larger.
bool ReadWholeFile(const WideString& path, std::size_t maxBytes, std::vector<unsigned char>& bytes);

}  // namespace tavrin
