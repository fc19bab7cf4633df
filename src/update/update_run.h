#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/appcast.h"

namespace tavrin {

// The most the update task reads: the feed, and one installer.
inline constexpr std::size_t kLongestFeed = 1u << 20;
inline constexpr std::size_t kLargestInstaller = 64u << 20;

// Where the update task gets the feed and the installer: HTTPS only, at most `limit` bytes (a
// longer body fails). Windows: WinHTTP; tests: a table of their own.
class UpdateSource {
 public:
  virtual bool Fetch(const std::string& url, std::size_t limit, std::vector<std::uint8_t>& body) = 0;

 protected:
  ~UpdateSource() = default;
};

// Runs an installer whose signature checked out, with no window and no question (NSIS /S), and
// answers whether it ran to success.
class InstallerLauncher {
 public:
  virtual bool RunSilently(std::span<const std::uint8_t> installer) = 0;

 protected:
  ~InstallerLauncher() = default;
};

// How one check ended; the update program's exit code is the number, which the Task Scheduler
// shows as the task's last result.
enum class UpdateOutcome : int {
  UpToDate = 0,
  Installed = 1,
  KeyRefused = 2,
  FeedUnreachable = 3,
  InsecureAddress = 4,
  InstallerUnreachable = 5,
  SignatureRefused = 6,
  InstallerFailed = 7,
};

struct UpdateCheckSetup {
  std::string feedUrl;
  std::string currentVersion;
  // The DSA public key in PEM form: the program passes the one built into it; only tests pass
  // another.
  std::string_view signingKeyPem;
  FeedPlatform platform;
};

// One update check: the key first (a key that does not load means no check at all), then the
// feed, the latest offer newer than this version, its installer, its signature, and only then the
// installer's run. Every address must be HTTPS.
UpdateOutcome RunUpdateCheck(const UpdateCheckSetup& setup, UpdateSource& source, InstallerLauncher& launcher);

}  // namespace tavrin
