#include "winhttp_source.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>

namespace tavrin {

namespace {

struct HandleCloser {
  void operator()(void* handle) const noexcept { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, HandleCloser>;

// Waits, in milliseconds: name resolution, connection, sending, each receive.
constexpr int kResolveWait = 15000;
constexpr int kConnectWait = 15000;
constexpr int kSendWait = 30000;
constexpr int kReceiveWait = 60000;

bool WideFromUtf8(const std::string& text, std::wstring& out) {
  if (text.empty() || text.size() > 2048) return false;
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return false;
  out.assign(static_cast<std::size_t>(length), L'\0');
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(),
                             length) == length;
}

}  // namespace

// learn.microsoft.com: "WinHttpCrackUrl", "WinHttpOpen", "WinHttpSetTimeouts", "WinHttpOpenRequest"
// (WINHTTP_FLAG_SECURE), "WinHttpQueryHeaders" (WINHTTP_QUERY_STATUS_CODE with
// WINHTTP_QUERY_FLAG_NUMBER), "WinHttpReadData".
bool WinHttpSource::Fetch(const std::string& url, std::size_t limit, std::vector<std::uint8_t>& body) {
  body.clear();
  std::wstring wide;
  if (!WideFromUtf8(url, wide)) return false;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.lpszHostName == nullptr) return false;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path = parts.lpszUrlPath == nullptr ? L"/" : std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  const InternetHandle session(WinHttpOpen(L"Tavrin-Update", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return false;
  if (!WinHttpSetTimeouts(session.get(), kResolveWait, kConnectWait, kSendWait, kReceiveWait)) return false;
  const InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return false;
  const InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request) return false;
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return false;
  }
  DWORD status = 0;
  DWORD statusSize = sizeof(status);
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX) ||
      status != 200) {
    return false;
  }
  std::uint8_t chunk[16384];
  while (true) {
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), chunk, sizeof(chunk), &read)) return false;
    if (read == 0) return true;
    if (body.size() + read > limit) {
      body.clear();
      return false;
    }
    body.insert(body.end(), chunk, chunk + read);
  }
}

}  // namespace tavrin
