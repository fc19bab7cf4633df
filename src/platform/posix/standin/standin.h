#pragma once
// The Linux stand-in for the Windows system libraries the module calls (ole32, shlwapi, shell32,
// kernel32, user32, gdi32, secur32, advapi32, credui and the Task Scheduler). It is one shared
// library that the module and its host both link, so they share one allocator, one class table and
// one protection key, as they share the system DLLs on Windows. The Windows calls themselves are
// declared in platform/com/; this header is the host's and the tests' side: registrations, test
// hooks to fail on demand, and what the stand-in recorded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/posix/fault_count.h"
#include "platform/test_limits.h"
#include "platform/wide_text.h"
#include "platform/winapi/windows_types.h"

namespace tavrin::standin {

// ---- Class table (CoCreateInstance) ----

// Registers a class object for a class identifier, as CoRegisterClassObject does; the table holds a
// reference and replaces (and releases) an earlier factory of the same class. False for a null
// factory.
TAVRIN_WINAPI_EXPORT bool RegisterClassObject(REFCLSID clsid, IClassFactory* factory);
// Removes a class and releases its factory. False when the class was not registered.
TAVRIN_WINAPI_EXPORT bool RevokeClassObject(REFCLSID clsid);
TAVRIN_WINAPI_EXPORT void ClearClassTable();

// ---- Module resources (LoadBitmapW) ----

// The instance handle of the loaded module that contains an address: what DllMain receives on
// Windows. Null when the address is in no loaded object.
TAVRIN_WINAPI_EXPORT HINSTANCE ModuleHandleOf(const void* addressInModule);
// Makes a BMP file's bytes (uncompressed, 24 bits per pixel) a bitmap resource of a module, so that
// LoadBitmapW(module, MAKEINTRESOURCEW(id)) finds it: a .so carries its bitmap as bytes and
// registers them when it is loaded. The bytes are copied. False when they are no such BMP file.
TAVRIN_WINAPI_EXPORT bool RegisterBitmapResource(HINSTANCE module, WORD id, const BYTE* bmpFile, std::size_t size);
TAVRIN_WINAPI_EXPORT void ClearBitmapResources();
// Bitmaps made by LoadBitmapW and not yet deleted.
TAVRIN_WINAPI_EXPORT std::size_t LiveBitmaps();

// A bitmap's pixels as a host reads them to draw it (GetDIBits on Windows): rows top-down, three
// bytes per pixel in the order red, green, blue, no padding.
struct BitmapPixels {
  LONG width = 0;
  LONG height = 0;
  std::vector<BYTE> rgb;
};
// False for a handle that is no live bitmap of LoadBitmapW.
TAVRIN_WINAPI_EXPORT bool ReadBitmapPixels(HBITMAP bitmap, BitmapPixels& out);

// ---- Allocator ----

// CoTaskMemAlloc blocks (SHStrDupW copies included) not yet freed.
TAVRIN_WINAPI_EXPORT std::size_t OutstandingAllocations();

// ---- LSA ----

// The stand-in's authentication package number for "Negotiate", the only package it knows.
inline constexpr ULONG kNegotiatePackage = 2;
// LsaConnectUntrusted handles not yet given back with LsaDeregisterLogonProcess.
TAVRIN_WINAPI_EXPORT std::size_t OpenLsaHandles();

// ---- Credential packing ----

// What CredPackAuthenticationBufferW packed: its flags, the user name and the password as stored
// (protected when CRED_PACK_PROTECTED_CREDENTIALS was given).
struct PackedCredentials {
  DWORD flags = 0;
  WideString userName;
  WideString password;
};
TAVRIN_WINAPI_EXPORT bool ReadPackedCredentials(const BYTE* buffer, std::size_t size, PackedCredentials& out);

// ---- Scheduled tasks ----

// The tasks an installer would have registered, by name (\Tavrin\Update); none at the start.
TAVRIN_WINAPI_EXPORT void RegisterScheduledTask(const char* name);
TAVRIN_WINAPI_EXPORT void ClearScheduledTasks();
// Runs a task by name as schtasks /Run would: journals "RunScheduledTask <name>" and answers whether
// such a task is registered. Nothing is started.
TAVRIN_WINAPI_EXPORT bool RunScheduledTask(const char* name);

// ---- Event Log (RegisterEventSourceW, ReportEventW) ----

enum class EventType { Information, Warning };

// One event as ReportEventW would have written it to the Application log.
struct ReportedEvent {
  std::uint32_t id = 0;
  EventType type = EventType::Information;
  std::vector<std::string> strings;
};

// Keeps an event (the latest 1024 untaken ones) and tells the observer, outside the stand-in's lock.
TAVRIN_WINAPI_EXPORT void ReportEvent(std::uint32_t id, EventType type, const std::vector<std::string>& strings);
// What DeregisterEventSource is on Windows; the stand-in counts it and keeps its events.
TAVRIN_WINAPI_EXPORT void DeregisterEventSource();
TAVRIN_WINAPI_EXPORT std::size_t EventSourceDeregistrations();
// The events reported since the last call, oldest first.
TAVRIN_WINAPI_EXPORT std::vector<ReportedEvent> TakeEvents();
// Called on the reporting thread after each event (a host wakes its own thread to show it); null
// for none.
using EventObserver = void (*)(void* context);
TAVRIN_WINAPI_EXPORT void SetEventObserver(EventObserver observer, void* context);

// ---- Settings only tests change ----

// The idle time-out of a connected peer, in milliseconds, for every binary of the process: the
// module links its own copy of the core, so a test host shortens the module's time-out here.
// 0 (the start) means none is set and each server keeps its built-in bound.
TAVRIN_WINAPI_EXPORT std::uint32_t PeerIdleTimeoutSetting();
TAVRIN_WINAPI_EXPORT void SetPeerIdleTimeoutSetting(std::uint32_t milliseconds);
// The uuids, comma-separated, of phones whose registers and unlocks no rate bounds, so a measuring
// host's own phones can unlock back to back; empty (the start) means every phone is bounded.
TAVRIN_WINAPI_EXPORT std::string UnboundedPhoneSetting();
TAVRIN_WINAPI_EXPORT void SetUnboundedPhoneSetting(const std::string& uuid);
// Whether the process stands for the console session's LogonUI (InConsoleSession): true (the
// start) unless a test sets it false, to play a LogonUI of another session.
TAVRIN_WINAPI_EXPORT bool ConsoleSessionSetting();
TAVRIN_WINAPI_EXPORT void SetConsoleSessionSetting(bool inConsoleSession);
// A smaller value of one of the module's limits; 0 (the start) means none is set and the module
// keeps its built-in value.
TAVRIN_WINAPI_EXPORT std::uint32_t LimitSetting(TestLimit limit);
TAVRIN_WINAPI_EXPORT void SetLimitSetting(TestLimit limit, std::uint32_t value);

// ---- Accounts (LookupAccountDomain) ----

// The user accounts the stand-in's LookupAccountNameW knows: a bare name (compared without regard
// to ASCII case, as Windows compares names) and the domain it is found in. Empty at the start, so
// every name is unknown and packs as the computer's.
TAVRIN_WINAPI_EXPORT void AddAccount(const WideString& userName, const WideString& domain);
TAVRIN_WINAPI_EXPORT void ClearAccounts();
TAVRIN_WINAPI_EXPORT std::optional<WideString> AccountDomainOf(const WideString& userName);

// ---- Failing on demand ----

enum class Call {
  CoTaskMemAlloc,
  SHStrDupW,
  CoCreateInstance,
  SHGetKnownFolderPath,
  GetComputerNameW,
  LoadBitmapW,
  LsaConnectUntrusted,
  LsaLookupAuthenticationPackage,
  CredIsProtectedW,
  CredProtectW,
  CredUnprotectW,
  CredPackAuthenticationBufferW,
};

// What a call does when a fault fires, instead of its work. code is the call's own kind of result:
// the HRESULT it returns, the NTSTATUS it returns (0 stands for E_FAIL and STATUS_UNSUCCESSFUL
// there, never for success), or the Win32 error it leaves as the last error (BOOL and handle
// calls, where 0 leaves no error); CoTaskMemAlloc just returns null. Calls that report a size
// (GetComputerNameW, CredProtectW, CredPackAuthenticationBufferW) report reportedSize with the
// failure. With succeed, a BOOL call returns TRUE and does nothing, as a system call that wrongly
// succeeds would.
struct Fault {
  std::uint32_t code = 0;
  std::uint32_t reportedSize = 0;
  bool succeed = false;
};

// The fault fires after `skip` calls have worked, for `count` calls, or kEveryCall (0 arms nothing).
TAVRIN_WINAPI_EXPORT void InjectFault(Call call, Fault fault, unsigned skip = 0, int count = 1);
TAVRIN_WINAPI_EXPORT void ClearFaults();

// ---- What was called ----

// One line per call of the LSA, protection, packing, class-creation, bitmap functions and of scheduled-task runs,
// in call order, with the arguments that matter ("CredProtectW asSelf=0 chars=6 buffer=no max=0").
// Never a password or protected text, only lengths.
// Only the latest 1024 calls are kept.
TAVRIN_WINAPI_EXPORT std::vector<std::string> Journal();
TAVRIN_WINAPI_EXPORT void ClearJournal();

// Faults, journal, scheduled tasks, class table, bitmap resources, accounts and events back to their
// start.
TAVRIN_WINAPI_EXPORT void ResetAll();

}  // namespace tavrin::standin
