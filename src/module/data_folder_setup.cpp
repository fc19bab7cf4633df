#include "module/data_folder_setup.h"

#include <string>

#include "base/com_call.h"
#include "base/data_folders.h"
#include "logging/logger.h"
#include "platform/com/com_api.h"
#include "platform/files.h"
#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"

namespace tavrin {

WideString MakeDataSubFolder(const WideString& dataFolder, const char16_t* name) {
  WideString path = dataFolder + kPathSeparator + name;
  MakeFolder(path);
  return path;
}

void RestrictDataFolder() noexcept {
  GuardComCall([] {
    const WideString folder = DataFolder();
    FileError error;
    if (folder.empty() || RestrictFolderToOwner(folder, &error)) return S_OK;
    LogMain("Could not restrict the data folder to its owner: " + ToUtf8(folder) +
                " error code: " + std::to_string(error.code),
            LogImportance::Security);
    return S_OK;
  });
}

HRESULT LocateDataFolders() noexcept {
  return GuardComCall([]() -> HRESULT {
    PWSTR programData = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &programData);
    if (FAILED(hr)) {
      CoTaskMemFree(programData);
      // Without ProgramData every path would hang off the root of the drive; an earlier
      // creation's folder is the only one that may serve.
      return DataFolder().empty() ? hr : S_OK;
    }
    const WideString dataFolder = ToWideString(programData) + kPathSeparator + kProductFolderName;
    CoTaskMemFree(programData);
    if (DataFolder() != dataFolder) SetDataFolderPaths(DataFolderPaths{dataFolder, {}, {}, {}});
    return S_OK;
  });
}

HRESULT SetUpDataFolders() noexcept {
  return GuardComCall([]() -> HRESULT {
    const WideString dataFolder = DataFolder();
    if (dataFolder.empty()) return E_UNEXPECTED;
    // Each folder is claimed before anything goes into it: one that someone else made (ProgramData
    // lets every user create folders) or replaced by a link is taken back or refused.
    // An earlier set-up's logs go quiet when the folder is no longer ours.
    const auto refuse = [&] {
      SetDataFolderPaths(DataFolderPaths{dataFolder, {}, {}, {}});
      return E_ACCESSDENIED;
    };
    MakeFolder(dataFolder, FolderAccess::OwnerOnly);
    if (!ClaimFolder(dataFolder)) return refuse();
    const DataFolderPaths paths = DataFolderPathsUnder(dataFolder);
    for (const WideString* folder : {&paths.devicesFolder, &paths.logsFolder}) {
      MakeFolder(*folder);
      if (!ClaimFolder(*folder)) return refuse();
    }
    SetDataFolderPaths(paths);
    RestrictDataFolder();
    return S_OK;
  });
}

}  // namespace tavrin
