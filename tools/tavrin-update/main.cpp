// The update task's program. Run by the Task Scheduler as SYSTEM with no desktop (the sign-in
// screen's "Check for updates" link asks for it); it shows nothing. Its exit code is the check's
// outcome (update/update_run.h), which the Task Scheduler keeps as the task's last result.
#include <windows.h>

#include <string>

#include "base/build_settings.h"
#include "platform/openssl_library.h"
#include "silent_installer.h"
#include "update/update_run.h"
#include "winhttp_source.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before any other use: no configuration file, no provider module named by one.
  if (!tavrin::InitializeOpenSsl()) return static_cast<int>(tavrin::UpdateOutcome::KeyRefused);
  std::string version;
  for (const wchar_t* c = tavrin::kModuleVersion; *c != L'\0'; ++c) version += static_cast<char>(*c);
  const tavrin::UpdateCheckSetup setup{tavrin::kUpdateFeedUrl, version, tavrin::kUpdateDsaPublicKeyPem,
                                       tavrin::FeedPlatform{sizeof(void*) == 8 ? "x64" : "x86"}};
  tavrin::WinHttpSource source;
  tavrin::SilentInstaller launcher;
  return static_cast<int>(tavrin::RunUpdateCheck(setup, source, launcher));
}
