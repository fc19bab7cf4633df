#pragma once
// The import address table of a PE image as the loader mapped it, read from the layout Microsoft's
// PE format documentation gives (https://learn.microsoft.com/windows/win32/debug/pe-format: the DOS
// stub's e_lfanew, the COFF file header, the optional header's data directories, the import
// directory table, the import lookup tables and the hint/name table). Portable, so it is tested on
// any build against images made in memory.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::logonui {

// One import address table entry that holds a function imported by name.
struct ImportSlot {
  std::size_t offset = 0;  // from the image's start (its RVA)
  std::string dll;         // as the import directory names it
  std::string function;
};

struct ImageImports {
  bool valid = false;         // the headers and the import directory could be read
  std::size_t slotBytes = 0;  // 4 for PE32, 8 for PE32+
  std::vector<ImportSlot> slots;
};

// The size of the mapped image (the optional header's SizeOfImage), read from the first headerBytes
// bytes; 0 when those do not hold the headers of a PE image.
std::size_t MappedImageSize(const unsigned char* image, std::size_t headerBytes);

// The slots of the functions in `functions` that the image imports by name from a DLL in `dlls`
// (DLL names compared without regard to case). Every read stays within imageSize bytes; an entry or
// a name that points outside ends the reading of its table. Imports by ordinal are skipped.
ImageImports FindImportSlots(const unsigned char* image, std::size_t imageSize,
                             const std::vector<std::string_view>& dlls, const std::vector<std::string_view>& functions);

}  // namespace tavrin::logonui
