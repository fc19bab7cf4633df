#include "base/data_folders.h"

#include "base/mutex.h"
#include "platform/files.h"

namespace tavrin {

namespace {

Mutex& PathsLock() {
  static Mutex lock;
  return lock;
}

DataFolderPaths& StoredPaths() TAVRIN_REQUIRES(PathsLock()) {
  static DataFolderPaths paths;
  return paths;
}

void Keep(WideString& stored, const WideString& value) {
  if (stored != value) stored = value;
}

}  // namespace

void SetDataFolderPaths(const DataFolderPaths& paths) {
  MutexLock guard(PathsLock());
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
  MutexLock guard(PathsLock());
  return StoredPaths().dataFolder;
}

WideString DevicesFolder() {
  MutexLock guard(PathsLock());
  return StoredPaths().devicesFolder;
}

WideString LogsFolder() {
  MutexLock guard(PathsLock());
  return StoredPaths().logsFolder;
}

WideString EnableLogsPath() {
  MutexLock guard(PathsLock());
  return StoredPaths().enableLogsPath;
}

}  // namespace tavrin
