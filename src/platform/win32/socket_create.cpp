#include "platform/win32/socket_create.h"

#include <winsock2.h>

namespace tavrin::win32 {

Socket CreateSocket(int family, int type, int protocol) noexcept {
  const SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? kInvalidSocket : static_cast<Socket>(s);
}

}  // namespace tavrin::win32
