#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/data_folders.h"
#include "logging/logger.h"
#include "support/temp_folder.h"

namespace tavrin::testing {

// A data folder (with devices and logs, logging switched on) in a fresh temporary folder, and this
// machine's data-protection secret beside it. Restores the empty paths and the secret's setting
// at the end.
class ScopedDataFolder {
 public:
  ScopedDataFolder() : data_(root_.path() / "Tavrin"), secret_(root_.path() / "machine-secret") {
    std::filesystem::create_directory(data_);
    std::filesystem::create_directory(data_ / "devices");
    std::filesystem::create_directory(data_ / "logs");
    WriteWholeFile(data_ / "enable_logs.log", "");
    WideString wide;
    FromUtf8(data_.string(), wide);
    SetDataFolderPaths(DataFolderPathsUnder(wide));
    UseMachineSecret(secret_);
  }
  ScopedDataFolder(const ScopedDataFolder&) = delete;
  ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;
  ~ScopedDataFolder() {
    SetDataFolderPaths(DataFolderPaths{});
    ::unsetenv("TAVRIN_MACHINE_SECRET");
  }

  // Points machine-scope data protection at another secret file, as on another machine.
  static void UseMachineSecret(const std::filesystem::path& file) {
    ::setenv("TAVRIN_MACHINE_SECRET", file.c_str(), 1);
  }

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& data() const { return data_; }
  std::filesystem::path devices() const { return data_ / "devices"; }
  const std::filesystem::path& secret() const { return secret_; }

  // Everything logged on a channel today.
  std::string Log(const std::string& channel = "main") const {
    return ReadWholeFile(data_ / "logs" / ("log_" + channel + "_" + CurrentDateTime("date") + ".txt"));
  }
  void ClearLogs() const {
    std::filesystem::remove_all(data_ / "logs");
    std::filesystem::create_directory(data_ / "logs");
  }

 private:
  TempFolder root_;
  std::filesystem::path data_;
  std::filesystem::path secret_;
};

}  // namespace tavrin::testing
