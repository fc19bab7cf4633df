#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "loopback_setting.h"
#include "platform/files.h"
#include "platform/stored_settings.h"
#include "platform/wide_text.h"

namespace tavrin::logonui {

bool StoreLoopbackAllowed(const std::filesystem::path& moduleDataFolder, std::string& error) {
  // The folder is made as the module makes it (owner-only), so the host widens nothing.
  WideString folder;
  if (FromUtf8(moduleDataFolder.string(), folder)) MakeFolder(folder, FolderAccess::OwnerOnly);
  const std::filesystem::path file = moduleDataFolder / ToUtf8(WideString(kSettingsFileName));
  bool endsInNewline = true;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      in.seekg(0, std::ios::end);
      const std::streamoff size = in.tellg();
      if (size > 0) {
        in.seekg(size - 1);
        endsInNewline = in.get() == '\n';
      }
    }
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::string line = std::string(endsInNewline ? "" : "\n") + "AllowLoopback=1\n";
  const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) ::close(fd);
  if (!written) error = "cannot add AllowLoopback=1 to " + file.string();
  return written;
}

}  // namespace tavrin::logonui
