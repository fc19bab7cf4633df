#pragma once
#include "platform/wide_text.h"

namespace tavrin {

// The module's process-wide folder texts. Provider creation sets them; server threads of an
// earlier provider may read them at any time, so readers get copies and a setter leaves an equal
// stored value in place.
struct DataFolderPaths {
  WideString dataFolder;
  WideString devicesFolder;
  WideString logsFolder;
  WideString enableLogsPath;
};

void SetDataFolderPaths(const DataFolderPaths& paths);
// Builds the four texts from a data folder: devices, logs and the enable_logs.log switch inside it.
DataFolderPaths DataFolderPathsUnder(const WideString& dataFolder);

WideString DataFolder();
WideString DevicesFolder();
WideString LogsFolder();
WideString EnableLogsPath();

}  // namespace tavrin
