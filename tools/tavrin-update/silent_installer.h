#pragma once
#include "update/update_run.h"

namespace tavrin {

// Writes a verified installer into a folder of its own that only SYSTEM and the Administrators may
// open (made fresh, so nobody can have put anything there), runs it with /S (NSIS: no window, no
// question), waits for it, and deletes the file and the folder.
class SilentInstaller final : public InstallerLauncher {
 public:
  bool RunSilently(std::span<const std::uint8_t> installer) override;
};

}  // namespace tavrin
