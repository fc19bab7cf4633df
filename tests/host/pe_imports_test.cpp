// Finding import address table entries in a mapped PE image, on images laid out here by hand as the
// PE format documentation lays them out.
#include "pe_imports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tavrin::logonui {
namespace {

struct Import {
  std::string function;  // empty: an import by ordinal
};

struct Dll {
  std::string name;
  std::vector<Import> imports;
  bool lookupTable = true;
};

constexpr std::size_t kLfanew = 0x80;
constexpr std::size_t kOptionalHeader = kLfanew + 4 + 20;

class ImageBuilder {
 public:
  explicit ImageBuilder(bool pe32Plus) : pe32Plus_(pe32Plus), image_(0x400, 0) {}

  // Lays out the headers and an import directory for dlls; the address table offsets of each
  // named import are remembered as "dll!function".
  std::vector<unsigned char> Build(const std::vector<Dll>& dlls) {
    const std::size_t slot = pe32Plus_ ? 8 : 4;
    Put16(0, 0x5A4D);
    Put32(0x3C, kLfanew);
    Put32(kLfanew, 0x00004550);
    const std::size_t countOffset = pe32Plus_ ? 108 : 92;
    const std::size_t optionalBytes = countOffset + 4 + 16 * 8;
    Put16(kLfanew + 4 + 16, static_cast<std::uint16_t>(optionalBytes));
    Put16(kOptionalHeader, pe32Plus_ ? 0x20B : 0x10B);
    Put32(kOptionalHeader + countOffset, 16);

    const std::size_t directory = Grow((dlls.size() + 1) * 20);
    Put32(kOptionalHeader + countOffset + 4 + 8, static_cast<std::uint32_t>(directory));
    for (std::size_t d = 0; d < dlls.size(); ++d) {
      const Dll& dll = dlls[d];
      const std::size_t name = PutName(dll.name);
      const std::size_t lookup = Grow((dll.imports.size() + 1) * slot);
      const std::size_t address = Grow((dll.imports.size() + 1) * slot);
      for (std::size_t i = 0; i < dll.imports.size(); ++i) {
        std::uint64_t entry = 0;
        if (dll.imports[i].function.empty()) {
          entry = (pe32Plus_ ? 0x8000000000000000ULL : 0x80000000ULL) | (i + 1);
        } else {
          const std::size_t hint = Grow(2);
          PutName(dll.imports[i].function);
          entry = hint;
          slots_.push_back({address + i * slot, dll.name, dll.imports[i].function});
        }
        PutSlot(lookup + i * slot, entry);
        PutSlot(address + i * slot, 0xDEADBEEF);  // bound by the loader
      }
      const std::size_t descriptor = directory + d * 20;
      Put32(descriptor, dll.lookupTable ? static_cast<std::uint32_t>(lookup) : 0);
      Put32(descriptor + 12, static_cast<std::uint32_t>(name));
      Put32(descriptor + 16, static_cast<std::uint32_t>(address));
    }
    Put32(kOptionalHeader + 56, static_cast<std::uint32_t>(image_.size()));
    return image_;
  }

  const std::vector<ImportSlot>& Slots() const { return slots_; }

 private:
  std::size_t Grow(std::size_t bytes) {
    const std::size_t at = image_.size();
    image_.resize(at + bytes, 0);
    return at;
  }
  std::size_t PutName(const std::string& text) {
    const std::size_t at = Grow(text.size() + 1);
    std::memcpy(image_.data() + at, text.data(), text.size());
    return at;
  }
  void Put16(std::size_t at, std::uint16_t value) { std::memcpy(image_.data() + at, &value, sizeof value); }
  void Put32(std::size_t at, std::uint64_t value) {
    const auto narrow = static_cast<std::uint32_t>(value);
    std::memcpy(image_.data() + at, &narrow, sizeof narrow);
  }
  void PutSlot(std::size_t at, std::uint64_t value) {
    if (pe32Plus_) {
      std::memcpy(image_.data() + at, &value, sizeof value);
    } else {
      Put32(at, value);
    }
  }

  bool pe32Plus_;
  std::vector<unsigned char> image_;
  std::vector<ImportSlot> slots_;
};

const std::vector<std::string_view> kDlls = {"advapi32.dll", "sechost.dll"};
const std::vector<std::string_view> kFunctions = {"CredIsProtectedW", "CredProtectW"};

std::vector<std::string> Names(const ImageImports& imports) {
  std::vector<std::string> names;
  for (const ImportSlot& slot : imports.slots) names.push_back(slot.dll + "!" + slot.function);
  return names;
}

TEST(PeImports, FindsTheNamedImportsOfTheListedDllsInBothFormats) {
  const std::vector<Dll> dlls = {
      {"KERNEL32.dll", {{"CredProtectW"}, {"GetLastError"}}},  // not a listed DLL
      {"ADVAPI32.dll", {{"RegOpenKeyExW"}, {""}, {"CredIsProtectedW"}, {"CredProtectW"}}},
      {"SECHOST.DLL", {{"CredProtectW"}}, false},  // no lookup table: its names are gone once bound
  };
  for (const bool pe32Plus : {false, true}) {
    SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
    ImageBuilder builder(pe32Plus);
    const std::vector<unsigned char> image = builder.Build(dlls);
    EXPECT_EQ(MappedImageSize(image.data(), 0x400), image.size());
    const ImageImports imports = FindImportSlots(image.data(), image.size(), kDlls, kFunctions);
    ASSERT_TRUE(imports.valid);
    EXPECT_EQ(imports.slotBytes, pe32Plus ? 8u : 4u);
    EXPECT_EQ(Names(imports), (std::vector<std::string>{"ADVAPI32.dll!CredIsProtectedW", "ADVAPI32.dll!CredProtectW"}));
    // The builder's own record of where those entries lie.
    std::vector<std::size_t> expected, found;
    for (const ImportSlot& slot : builder.Slots())
      if (slot.dll == "ADVAPI32.dll" && slot.function.rfind("Cred", 0) == 0) expected.push_back(slot.offset);
    for (const ImportSlot& slot : imports.slots) found.push_back(slot.offset);
    EXPECT_EQ(found, expected);
  }
}

TEST(PeImports, NeverReadsOutsideTheImage) {
  ImageBuilder builder(true);
  const std::vector<unsigned char> image = builder.Build({{"ADVAPI32.dll", {{"CredIsProtectedW"}, {"CredProtectW"}}}});
  // Every shorter image (ASan sees any overread): the headers fail, or fewer entries are found.
  for (std::size_t size = 0; size < image.size(); ++size) {
    const std::vector<unsigned char> cut(image.begin(), image.begin() + static_cast<long>(size));
    const ImageImports imports = FindImportSlots(cut.data(), cut.size(), kDlls, kFunctions);
    EXPECT_LE(imports.slots.size(), 2u);
    if (size < kOptionalHeader) {
      EXPECT_FALSE(imports.valid) << size;
      EXPECT_EQ(MappedImageSize(cut.data(), cut.size()), 0u) << size;
    }
  }
  // Pointers that lead out of the image: the import directory, and a function's name.
  std::vector<unsigned char> outside = image;
  const std::uint32_t far = 0x7FFFFFF0;
  std::memcpy(outside.data() + kOptionalHeader + 108 + 4 + 8, &far, sizeof far);
  EXPECT_FALSE(FindImportSlots(outside.data(), outside.size(), kDlls, kFunctions).valid);
  std::vector<unsigned char> notPe = image;
  notPe[kLfanew] = 'X';
  EXPECT_FALSE(FindImportSlots(notPe.data(), notPe.size(), kDlls, kFunctions).valid);
}

}  // namespace
}  // namespace tavrin::logonui
