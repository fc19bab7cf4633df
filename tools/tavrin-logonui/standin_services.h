#pragma once
// What the host needs from the system that Windows has and the Linux stand-in runtime answers in
// its own way: the Windows password provider the module probes for, a bitmap's pixels and the
// contents of a CredPackAuthenticationBufferW buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "event_queue.h"
#include "logonui_views.h"
#include "platform/test_limits.h"
#include "platform/wide_text.h"
#include "platform/winapi/windows_types.h"
#include "tile_image.h"

namespace tavrin::logonui {

// Makes the calling thread (the host's LogonUI thread) a single-threaded COM apartment, as LogonUI's
// is. The Linux stand-in needs none: true at once.
bool EnterComApartment();

// Makes Windows' password credential provider creatable in this process, as it is on Windows (the
// module checks for it when a provider is created). False when it cannot be registered.
bool RegisterSystemCredentialProviders();

// The pixels of a bitmap the module handed out (GetBitmapValue).
bool ReadBitmapPixels(HBITMAP bitmap, TileImage& out);

// Shortens the peer idle time-out of the module this host loads (tests). The Linux stand-in runtime
// that host and module share carries it; a Windows module has no such setting, so there it does
// nothing.
void SetModulePeerIdleTimeout(std::uint32_t milliseconds);
// Lets the phone pinned under uuid register and unlock without the per-phone rates (measuring runs
// that unlock back to back); carried as the time-out is, and nothing on Windows.
void SetModuleUnboundedPhone(const std::string& uuid);
// Makes this process stand for a LogonUI outside the console session, whose module serves nothing
// (tests); carried as the time-out is. On Windows the process's real session decides.
void SetModuleOutsideConsoleSession();
// Makes one of the module's limits smaller (tests), carried as the time-out is. False on Windows,
// whose module keeps its built-in limits.
bool SetModuleLimit(TestLimit limit, std::uint32_t value);

// Wakes the host's thread (queue) whenever the module writes to the Event Log. The Linux stand-in
// keeps what the module wrote; on Windows the module writes to the real log and the host shows none.
void WatchModuleEvents(std::shared_ptr<HostEventQueue> queue);
// What the module wrote since the last call, oldest first.
std::vector<WindowsEventView> TakeModuleEvents();

// The qualified user name and the (protected) password of a CredPackAuthenticationBufferW buffer.
bool ReadPackedCredentialBuffer(const BYTE* buffer, std::size_t size, WideString& userName, WideString& password);

}  // namespace tavrin::logonui
