#include "certificates/file_replacement.h"

#include <cstdint>

#include "platform/files.h"

namespace tavrin {

WideString DraftPathOf(const WideString& path) { return path + u".new"; }

FileReplacement ReplaceWholeFile(const WideString& path, const void* bytes, std::size_t size) {
  const WideString draft = DraftPathOf(path);
  FileHandle file = OpenFile(draft, FileAccess::ReadWrite, FileDisposition::CreateAlways);
  if (!file.IsValid()) return FileReplacement::DraftNotOpened;
  std::size_t done = 0;
  const bool written = WriteToFile(file, bytes, size, done) && done == size && FlushFile(file);
  file.Close();
  const std::size_t separator = path.find_last_of(kPathSeparator);
  const WideString folder = separator == WideString::npos ? WideString(u".") : path.substr(0, separator);
  if (!written || !MoveFileReplacing(draft, path) || !FlushFolder(folder)) {
    RemoveFile(draft);
    return FileReplacement::NotWritten;
  }
  return FileReplacement::Replaced;
}

bool ReadWholeFile(const WideString& path, std::size_t maxBytes, std::vector<unsigned char>& bytes) {
  bytes.clear();
  FileHandle file = OpenFile(path, FileAccess::Read, FileDisposition::OpenExisting);
  std::uint64_t size = 0;
  if (!file.IsValid() || !FileSizeOf(file, size) || size > maxBytes) return false;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t read = 0;
  while (read < bytes.size()) {
    std::size_t done = 0;
    if (!ReadFromFile(file, bytes.data() + read, bytes.size() - read, done) || done == 0) return false;
    read += done;
  }
  return true;
}

}  // namespace tavrin
