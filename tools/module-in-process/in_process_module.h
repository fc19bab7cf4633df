#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "base/data_folders.h"
#include "certificates/tls_identity.h"
#include "module-in-process/logon_at_once_receiver.h"
#include "platform/posix/standin/standin.h"
#include "platform/wide_text.h"
#include "provider/server_host.h"
#include "store/credential_store.h"

namespace tavrin::measuring {

// The module's servers in a measuring tool's own process: a data folder of their own (made the
// current directory, where the store lives), the module's identity in it, and every hand-off logged
// on at once as LogonUI would. Ready() is false when the folder cannot be entered. The phones pinned
// under unboundedPhones (uuids, comma-separated) register and unlock without the per-phone rates,
// so a tool's owner can unlock back to back while a stranger's phone stays bounded.
class InProcessModule {
 public:
  explicit InProcessModule(const std::string& unboundedPhones = {}) {
    std::error_code error;
    std::string name = (std::filesystem::temp_directory_path(error) / "tavrin-module-XXXXXX").string();
    if (error || ::mkdtemp(name.data()) == nullptr) return;
    folder_ = name;
    const auto data = folder_ / "Tavrin";
    std::filesystem::create_directories(data / "devices");
    std::filesystem::create_directories(data / "logs");
    WideString wide;
    FromUtf8(data.string(), wide);
    SetDataFolderPaths(DataFolderPathsUnder(wide));
    ::setenv("TAVRIN_MACHINE_SECRET", (folder_ / "machine.secret").c_str(), 1);
    if (::chdir(folder_.c_str()) != 0) return;
    EnsureTlsIdentity();
    standin::SetUnboundedPhoneSetting(unboundedPhones);
    // The tools' phones connect from loopback, which the module's own default refuses.
    ModuleSettings settings;
    settings.allowLoopback = true;
    host_ = std::make_unique<ServerHost>(&receiver_, std::make_unique<CredentialStore>(), RealServerProcedures(),
                                         ServerTimings{}, HandOffClock{}, std::move(settings));
    receiver_.Attach(host_->HandOff());
    host_->StartServers();
  }
  ~InProcessModule() {
    if (host_) {
      host_->StopServers();
      // The threads use the folder and the receiver until they end.
      host_->WaitForThreads();
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  InProcessModule(const InProcessModule&) = delete;
  InProcessModule& operator=(const InProcessModule&) = delete;

  bool Ready() const { return host_ != nullptr; }
  // The stand-in for LogonUI, to tell it Windows passwords and read what it logged on.
  LogonAtOnceReceiver& Receiver() { return receiver_; }

 private:
  std::filesystem::path folder_;
  LogonAtOnceReceiver receiver_;
  std::unique_ptr<ServerHost> host_;
};

}  // namespace tavrin::measuring
