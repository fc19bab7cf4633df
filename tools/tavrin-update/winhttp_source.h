#pragma once
#include "update/update_run.h"

namespace tavrin {

// The feed and the installer over WinHTTP: HTTPS alone (WINHTTP_FLAG_SECURE, the system's
// certificate checks; WinHTTP's default redirect policy never leaves HTTPS for HTTP), the system's
// proxy settings, bounded waits, status 200 only, and at most the limit's bytes.
class WinHttpSource final : public UpdateSource {
 public:
  bool Fetch(const std::string& url, std::size_t limit, std::vector<std::uint8_t>& body) override;
};

}  // namespace tavrin
