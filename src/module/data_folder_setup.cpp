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

HRESULT SetUpDataFolders() noexcept {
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

    MakeFolder(dataFolder, FolderAccess::OwnerOnly);
    DataFolderPaths paths;
    paths.dataFolder = dataFolder;
    paths.devicesFolder = MakeDataSubFolder(dataFolder, u"devices");
    paths.logsFolder = MakeDataSubFolder(dataFolder, u"logs");
    paths.enableLogsPath = dataFolder + kPathSeparator + u"enable_logs.log";
    SetDataFolderPaths(paths);
    RestrictDataFolder();
    return S_OK;
  });
}

}  // namespace tavrin
