#include "base/data_folders.h"

#include <mutex>

#include "platform/files.h"

namespace tavrin {

namespace {

std::mutex& PathsLock() {
  static std::mutex lock;
  return lock;
}

DataFolderPaths& StoredPaths() {
  static DataFolderPaths paths;
  return paths;
}

void Keep(WideString& stored, const WideString& value) {
  if (stored != value) stored = value;
}

}  // namespace

void SetDataFolderPaths(const DataFolderPaths& paths) {
  std::lock_guard<std::mutex> guard(PathsLock());
  DataFolderPaths& stored = StoredPaths();
  Keep(stored.dataFolder, paths.dataFolder);
  Keep(stored.devicesFolder, paths.devicesFolder);
  Keep(stored.logsFolder, paths.logsFolder);
  Keep(stored.enableLogsPath, paths.enableLogsPath);
}

DataFolderPaths DataFolderPathsUnder(const WideString& dataFolder) {
  const WideString prefix = dataFolder + kPathSeparator;
  return DataFolderPaths{dataFolder, prefix + u"devices", prefix + u"logs", prefix + u"enable_logs.log"};
}

WideString DataFolder() {
  std::lock_guard<std::mutex> guard(PathsLock());
  return StoredPaths().dataFolder;
}

WideString DevicesFolder() {
  std::lock_guard<std::mutex> guard(PathsLock());
  return StoredPaths().devicesFolder;
}

WideString LogsFolder() {
  std::lock_guard<std::mutex> guard(PathsLock());
  return StoredPaths().logsFolder;
}

WideString EnableLogsPath() {
  std::lock_guard<std::mutex> guard(PathsLock());
  return StoredPaths().enableLogsPath;
}

}  // namespace tavrin
