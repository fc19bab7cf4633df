#pragma once
// Windows side only: how the seam makes its sockets.
#include "platform/sockets.h"

namespace tavrin::win32 {

// WSASocketW for the family, type and protocol: overlapped, as socket() makes them, so receive and
// send time limits take effect; and not inherited by child processes (an updater or installer the
// module starts), which would otherwise hold the module's ports open after it has let them go.
// kInvalidSocket on failure, with WSAGetLastError set.
Socket CreateSocket(int family, int type, int protocol) noexcept;

}  // namespace tavrin::win32
