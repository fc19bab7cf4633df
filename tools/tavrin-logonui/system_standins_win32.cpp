#include <windows.h>

#include <cstdint>
#include <string_view>

#include "host_system.h"
#include "lsa_standin.h"
#include "packing_standin.h"
#include "pe_imports.h"
#include "protection_standin.h"
#include "system_standins.h"

namespace tavrin::logonui {

namespace {

struct Replacement {
  std::string_view function;
  void* standIn;
};

// The DLLs Windows exports the calls from (advapi32.dll forwards the protection to sechost.dll,
// secur32.dll the LSA calls to sspicli.dll).
const std::vector<std::string_view> kDlls = {"advapi32.dll", "sechost.dll", "secur32.dll", "sspicli.dll", "credui.dll"};

const Replacement kReplacements[] = {
    {"CredIsProtectedW", reinterpret_cast<void*>(&HostStandInCredIsProtectedW)},
    {"CredProtectW", reinterpret_cast<void*>(&HostStandInCredProtectW)},
    {"CredUnprotectW", reinterpret_cast<void*>(&HostStandInCredUnprotectW)},
    {"LsaLookupAuthenticationPackage", reinterpret_cast<void*>(&HostStandInLsaLookupAuthenticationPackage)},
    {"CredPackAuthenticationBufferW", reinterpret_cast<void*>(&HostStandInCredPackAuthenticationBufferW)},
};

void* StandInFor(const std::string& function) {
  for (const Replacement& replacement : kReplacements)
    if (replacement.function == function) return replacement.standIn;
  return nullptr;
}

// Points every import of the calls in the loaded image at base to its stand-in; false with problem
// set when the image cannot be read or an entry cannot be written.
bool ReplaceImports(HMODULE base, const char* imageName, StandInReport& report) {
  const auto* image = reinterpret_cast<const unsigned char*>(base);
  // The headers lie in the image's first pages, which the loader maps readable.
  MEMORY_BASIC_INFORMATION region{};
  if (base == nullptr || ::VirtualQuery(image, &region, sizeof region) == 0 || region.BaseAddress != base) {
    report.problem = std::string("cannot read the headers of ") + imageName;
    return false;
  }
  const std::size_t imageSize = MappedImageSize(image, region.RegionSize);
  std::vector<std::string_view> functions;
  for (const Replacement& replacement : kReplacements) functions.push_back(replacement.function);
  const ImageImports imports = FindImportSlots(image, imageSize, kDlls, functions);
  if (imageSize == 0 || !imports.valid || imports.slotBytes != sizeof(void*)) {
    report.problem = std::string("cannot read the import table of ") + imageName;
    return false;
  }
  for (const ImportSlot& slot : imports.slots) {
    void** entry = reinterpret_cast<void**>(reinterpret_cast<std::uintptr_t>(base) + slot.offset);
    DWORD protection = 0;
    if (!::VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &protection)) {
      report.problem = "cannot write the import of " + slot.function + " in " + imageName + " (error " +
                       std::to_string(::GetLastError()) + ")";
      return false;
    }
    *entry = StandInFor(slot.function);
    DWORD ignored = 0;
    ::VirtualProtect(entry, sizeof *entry, protection, &ignored);
    report.replaced.push_back(slot.dll + "!" + slot.function + " in " + imageName);
  }
  return true;
}

}  // namespace

StandInReport StandInForMissingCalls(void* moduleHandle) {
  StandInReport report;
  // Windows has the calls (advapi32.dll and secur32.dll since Windows XP); only Wine lacks them.
  if (!RunningUnderWine()) return report;
  report.needed = true;
  // The stand-in asks Wine's own LSA first, for every package it does know.
  if (HMODULE secur32 = ::LoadLibraryW(L"secur32.dll")) {
    SetSystemLookupAuthenticationPackage(reinterpret_cast<LookupAuthenticationPackageFunction>(
        reinterpret_cast<void*>(::GetProcAddress(secur32, "LsaLookupAuthenticationPackage"))));
  }
  if (ReplaceImports(static_cast<HMODULE>(moduleHandle), "the module", report))
    ReplaceImports(::GetModuleHandleW(nullptr), "the host", report);
  return report;
}

}  // namespace tavrin::logonui
