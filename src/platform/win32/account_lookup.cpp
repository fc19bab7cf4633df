#include "platform/account_lookup.h"

#include <windows.h>

#include <vector>

namespace tavrin {

namespace {

// A SID is at most 68 bytes (SECURITY_MAX_SID_SIZE); a domain name far less than this.
constexpr DWORD kMostSidBytes = 68;
constexpr DWORD kMostDomainChars = 256;

}  // namespace

// learn.microsoft.com, "LookupAccountNameW function (winbase.h)": with a null system name a bare
// name is looked up on this computer first, then in the domains it trusts; the first call with no
// buffers fails with ERROR_INSUFFICIENT_BUFFER and the sizes needed.
std::optional<WideString> LookupAccountDomain(std::u16string_view userName) noexcept {
  try {
    const std::wstring name(userName.begin(), userName.end());
    if (name.empty() || name.find(L'\0') != std::wstring::npos) return std::nullopt;
    DWORD sidBytes = 0;
    DWORD domainChars = 0;
    SID_NAME_USE use = SidTypeUnknown;
    if (LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidBytes, nullptr, &domainChars, &use) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || sidBytes == 0 || sidBytes > kMostSidBytes || domainChars == 0 ||
        domainChars > kMostDomainChars) {
      return std::nullopt;
    }
    std::vector<BYTE> sid(sidBytes);
    std::vector<wchar_t> domain(domainChars + 1, L'\0');
    if (!LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidBytes, domain.data(), &domainChars, &use) ||
        use != SidTypeUser || domainChars > kMostDomainChars) {
      return std::nullopt;
    }
    domain[domainChars] = L'\0';
    WideString text;
    for (const wchar_t* c = domain.data(); *c != L'\0'; ++c) text.push_back(static_cast<char16_t>(*c));
    if (text.empty()) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tavrin
