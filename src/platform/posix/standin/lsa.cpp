// LSA: untrusted connections and the lookup of the one package the stand-in knows, Negotiate.
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/posix/standin/own_work.h"
#include "platform/posix/standin/standin_internal.h"
#include "platform/winapi/logon_api.h"

namespace tavrin::standin {

namespace {

constexpr NTSTATUS kStatusInvalidHandle = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS kStatusNoMemory = static_cast<NTSTATUS>(0xC0000017u);
constexpr NTSTATUS kStatusNoSuchPackage = static_cast<NTSTATUS>(0xC00000FEu);

struct LsaConnection {
  int unused = 0;
};

struct Connections {
  std::mutex lock;
  std::set<HANDLE> open;
};

Connections& Shared() {
  static Connections* connections = new Connections;
  return *connections;
}

bool IsOpen(HANDLE handle) {
  Connections& connections = Shared();
  std::lock_guard<std::mutex> guard(connections.lock);
  return connections.open.count(handle) != 0;
}

}  // namespace

std::size_t OpenLsaHandles() {
  Connections& connections = Shared();
  std::lock_guard<std::mutex> guard(connections.lock);
  return connections.open.size();
}

}  // namespace tavrin::standin

using tavrin::standin::Call;
using tavrin::standin::internal::FaultStatus;
using tavrin::standin::internal::Record;
using tavrin::standin::internal::TakeFault;

extern "C" {

NTSTATUS NTAPI LsaConnectUntrusted(PHANDLE LsaHandle) {
  tavrin::standin::OwnWorkScope ownWork;
  Record("LsaConnectUntrusted");
  if (LsaHandle == nullptr) return tavrin::standin::kStatusInvalidParameter;
  *LsaHandle = nullptr;
  if (const auto fault = TakeFault(Call::LsaConnectUntrusted)) return FaultStatus(*fault);
  auto* connection = new (std::nothrow) tavrin::standin::LsaConnection;
  if (connection == nullptr) return tavrin::standin::kStatusNoMemory;
  auto& connections = tavrin::standin::Shared();
  std::lock_guard<std::mutex> guard(connections.lock);
  connections.open.insert(connection);
  *LsaHandle = connection;
  return tavrin::kStatusSuccess;
}

NTSTATUS NTAPI LsaLookupAuthenticationPackage(HANDLE LsaHandle, PLSA_STRING PackageName, PULONG AuthenticationPackage) {
  tavrin::standin::OwnWorkScope ownWork;
  if (PackageName == nullptr || AuthenticationPackage == nullptr ||
      (PackageName->Buffer == nullptr && PackageName->Length != 0) ||
      PackageName->Length > PackageName->MaximumLength) {
    Record("LsaLookupAuthenticationPackage invalid");
    return tavrin::standin::kStatusInvalidParameter;
  }
  const std::string name(PackageName->Buffer == nullptr ? "" : PackageName->Buffer, PackageName->Length);
  Record("LsaLookupAuthenticationPackage name=" + name + " length=" + std::to_string(PackageName->Length) +
         " maximum=" + std::to_string(PackageName->MaximumLength));
  if (const auto fault = TakeFault(Call::LsaLookupAuthenticationPackage)) return FaultStatus(*fault);
  if (!tavrin::standin::IsOpen(LsaHandle)) return tavrin::standin::kStatusInvalidHandle;
  if (name != "Negotiate") return tavrin::standin::kStatusNoSuchPackage;
  *AuthenticationPackage = tavrin::standin::kNegotiatePackage;
  return tavrin::kStatusSuccess;
}

NTSTATUS NTAPI LsaDeregisterLogonProcess(HANDLE LsaHandle) {
  tavrin::standin::OwnWorkScope ownWork;
  Record("LsaDeregisterLogonProcess");
  auto& connections = tavrin::standin::Shared();
  {
    std::lock_guard<std::mutex> guard(connections.lock);
    if (connections.open.erase(LsaHandle) == 0) return tavrin::standin::kStatusInvalidHandle;
  }
  delete static_cast<tavrin::standin::LsaConnection*>(LsaHandle);
  return tavrin::kStatusSuccess;
}

}  // extern "C"
