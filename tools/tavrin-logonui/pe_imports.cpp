#include "pe_imports.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavrin::logonui {

namespace {

// Offsets and values of the PE format, named as Microsoft's documentation names them.
constexpr std::uint16_t kDosMagic = 0x5A4D;  // "MZ"
constexpr std::size_t kLfanewOffset = 0x3C;
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::size_t kFileHeaderBytes = 20;
constexpr std::size_t kSizeOfOptionalHeaderOffset = 16;  // within the file header
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kSizeOfImageOffset = 56;  // within the optional header, both formats
constexpr std::size_t kPe32DirectoryCountOffset = 92;
constexpr std::size_t kPe32PlusDirectoryCountOffset = 108;
constexpr std::size_t kImportDirectoryIndex = 1;
constexpr std::size_t kDirectoryEntryBytes = 8;
constexpr std::size_t kImportDescriptorBytes = 20;
constexpr std::size_t kLookupTableOffset = 0;    // within an import descriptor
constexpr std::size_t kNameOffset = 12;          // within an import descriptor
constexpr std::size_t kAddressTableOffset = 16;  // within an import descriptor
constexpr std::size_t kHintBytes = 2;
// Far more than any real image imports: a corrupt table is not followed for ever.
constexpr std::size_t kMaxDescriptors = 4096;
constexpr std::size_t kMaxEntries = 65536;
constexpr std::size_t kMaxNameBytes = 512;

class ImageReader {
 public:
  ImageReader(const unsigned char* image, std::size_t size) : image_(image), size_(size) {}

  bool Fits(std::size_t offset, std::size_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }

  template <typename T>
  bool Read(std::size_t offset, T& value) const {
    if (!Fits(offset, sizeof value)) return false;
    std::memcpy(&value, image_ + offset, sizeof value);  // little-endian, as every PE target is
    return true;
  }

  // A NUL-terminated name at offset, no longer than kMaxNameBytes.
  bool ReadName(std::size_t offset, std::string& name) const {
    name.clear();
    for (std::size_t i = 0; i < kMaxNameBytes; ++i) {
      char c = 0;
      if (!Read(offset + i, c)) return false;
      if (c == '\0') return true;
      name.push_back(c);
    }
    return false;
  }

 private:
  const unsigned char* image_;
  std::size_t size_;
};

struct Headers {
  std::size_t optionalHeader = 0;
  std::uint16_t optionalHeaderBytes = 0;
  std::uint16_t magic = 0;
};

bool ReadHeaders(const ImageReader& reader, Headers& out) {
  std::uint16_t dosMagic = 0;
  std::uint32_t lfanew = 0;
  std::uint32_t signature = 0;
  if (!reader.Read(0, dosMagic) || dosMagic != kDosMagic || !reader.Read(kLfanewOffset, lfanew) ||
      !reader.Read(lfanew, signature) || signature != kPeSignature) {
    return false;
  }
  const std::size_t fileHeader = std::size_t{lfanew} + sizeof signature;
  if (!reader.Read(fileHeader + kSizeOfOptionalHeaderOffset, out.optionalHeaderBytes)) return false;
  out.optionalHeader = fileHeader + kFileHeaderBytes;
  if (!reader.Fits(out.optionalHeader, out.optionalHeaderBytes) || !reader.Read(out.optionalHeader, out.magic))
    return false;
  return out.magic == kPe32Magic || out.magic == kPe32PlusMagic;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool Listed(const std::vector<std::string_view>& names, std::string_view name, bool ignoreCase) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view listed) {
    return ignoreCase ? EqualIgnoringCase(listed, name) : listed == name;
  });
}

// One import lookup table entry: 4 or 8 bytes, the top bit marking an import by ordinal.
bool ReadEntry(const ImageReader& reader, std::size_t offset, std::size_t slotBytes, std::uint64_t& value,
               bool& byOrdinal) {
  if (slotBytes == 4) {
    std::uint32_t entry = 0;
    if (!reader.Read(offset, entry)) return false;
    value = entry;
    byOrdinal = (entry & 0x80000000U) != 0;
  } else {
    if (!reader.Read(offset, value)) return false;
    byOrdinal = (value & 0x8000000000000000ULL) != 0;
  }
  return true;
}

void ReadDescriptorSlots(const ImageReader& reader, std::size_t lookupTable, std::size_t addressTable,
                         const std::string& dll, const std::vector<std::string_view>& functions, ImageImports& out) {
  for (std::size_t i = 0; i < kMaxEntries; ++i) {
    std::uint64_t entry = 0;
    bool byOrdinal = false;
    if (!ReadEntry(reader, lookupTable + i * out.slotBytes, out.slotBytes, entry, byOrdinal) || entry == 0) return;
    const std::size_t slot = addressTable + i * out.slotBytes;
    if (!reader.Fits(slot, out.slotBytes)) return;
    if (byOrdinal) continue;
    std::string name;
    // Bits 30 to 0 hold the hint/name entry's RVA; its name follows the two-byte hint.
    if (!reader.ReadName(static_cast<std::size_t>(entry & 0x7FFFFFFFU) + kHintBytes, name)) return;
    if (Listed(functions, name, false)) out.slots.push_back({slot, dll, name});
  }
}

}  // namespace

std::size_t MappedImageSize(const unsigned char* image, std::size_t headerBytes) {
  if (image == nullptr) return 0;
  const ImageReader reader(image, headerBytes);
  Headers headers;
  std::uint32_t size = 0;
  if (!ReadHeaders(reader, headers) || !reader.Read(headers.optionalHeader + kSizeOfImageOffset, size)) return 0;
  return size;
}

ImageImports FindImportSlots(const unsigned char* image, std::size_t imageSize,
                             const std::vector<std::string_view>& dlls,
                             const std::vector<std::string_view>& functions) {
  ImageImports out;
  if (image == nullptr) return out;
  const ImageReader reader(image, imageSize);
  Headers headers;
  if (!ReadHeaders(reader, headers)) return out;
  out.slotBytes = headers.magic == kPe32Magic ? 4 : 8;
  const std::size_t countOffset =
      headers.magic == kPe32Magic ? kPe32DirectoryCountOffset : kPe32PlusDirectoryCountOffset;
  std::uint32_t directories = 0;
  if (!reader.Read(headers.optionalHeader + countOffset, directories)) return out;
  const std::size_t directory =
      headers.optionalHeader + countOffset + sizeof directories + kImportDirectoryIndex * kDirectoryEntryBytes;
  // The data directories lie within the optional header, which says how many it holds.
  if (directories <= kImportDirectoryIndex ||
      directory + kDirectoryEntryBytes > headers.optionalHeader + headers.optionalHeaderBytes) {
    out.valid = true;  // a valid image that imports nothing
    return out;
  }
  std::uint32_t importTable = 0;
  if (!reader.Read(directory, importTable)) return out;
  out.valid = true;
  if (importTable == 0) return out;

  for (std::size_t i = 0; i < kMaxDescriptors; ++i) {
    const std::size_t descriptor = std::size_t{importTable} + i * kImportDescriptorBytes;
    std::uint32_t lookupTable = 0, name = 0, addressTable = 0;
    if (!reader.Read(descriptor + kLookupTableOffset, lookupTable) || !reader.Read(descriptor + kNameOffset, name) ||
        !reader.Read(descriptor + kAddressTableOffset, addressTable)) {
      out.valid = false;
      return out;
    }
    if (lookupTable == 0 && name == 0 && addressTable == 0) return out;  // the table's null entry
    std::string dll;
    if (!reader.ReadName(name, dll) || !Listed(dlls, dll, true)) continue;
    // Once the loader has bound the address table, only the lookup table still names the functions.
    if (lookupTable == 0) continue;
    ReadDescriptorSlots(reader, lookupTable, addressTable, dll, functions, out);
  }
  return out;
}

}  // namespace tavrin::logonui
