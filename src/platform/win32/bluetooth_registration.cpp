#include "platform/win32/bluetooth_registration.h"

#include <rpc.h>

#include <cctype>

namespace tavrin::win32 {

namespace {

constexpr std::size_t kBracedGuidLength = 38;
constexpr std::uint64_t kDeviceAddressMask = 0xFFFF'FFFF'FFFFULL;

bool WellFormed(const std::string& text) {
  if (text.size() != kBracedGuidLength || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
    const auto c = static_cast<unsigned char>(text[i]);
    if (hyphen ? c != '-' : std::isxdigit(c) == 0) return false;
  }
  return true;
}

}  // namespace

bool ParseBracedGuid(const std::string& text, GUID& out) noexcept {
  out = GUID{};
  if (!WellFormed(text)) return false;
  try {
    std::string inner = text.substr(1, kBracedGuidLength - 2);
    UUID parsed{};
    if (UuidFromStringA(reinterpret_cast<RPC_CSTR>(inner.data()), &parsed) != RPC_S_OK) return false;
    out = parsed;
    return true;
  } catch (...) {
    return false;
  }
}

bool BuildServiceRegistration(const BluetoothServiceRecord& record, ServiceRegistration& registration) noexcept {
  auto refuse = [] {
    WSASetLastError(WSAEINVAL);
    return false;
  };
  if (record.instanceName.find(u'\0') != WideString::npos || record.comment.find(u'\0') != WideString::npos) {
    return refuse();
  }
  if (!ParseBracedGuid(record.serviceClassId, registration.serviceClass)) return refuse();
  try {
    registration.instanceName = record.instanceName;
    registration.comment = record.comment;
  } catch (...) {
    return refuse();
  }

  registration.local = SOCKADDR_BTH{};
  registration.local.addressFamily = AF_BTH;
  registration.local.btAddr = record.address.deviceAddress & kDeviceAddressMask;
  registration.local.port = record.address.channel;

  registration.address = CSADDR_INFO{};
  registration.address.LocalAddr.lpSockaddr = reinterpret_cast<LPSOCKADDR>(&registration.local);
  registration.address.LocalAddr.iSockaddrLength = sizeof registration.local;
  registration.address.iSocketType = SOCK_STREAM;
  registration.address.iProtocol = BTHPROTO_RFCOMM;

  WSAQUERYSETW& set = registration.querySet;
  set = WSAQUERYSETW{};
  set.dwSize = sizeof set;
  set.lpszServiceInstanceName = reinterpret_cast<LPWSTR>(registration.instanceName.data());
  set.lpServiceClassId = &registration.serviceClass;
  set.lpszComment = reinterpret_cast<LPWSTR>(registration.comment.data());
  set.dwNameSpace = NS_BTH;
  set.dwNumberOfCsAddrs = 1;
  set.lpcsaBuffer = &registration.address;
  return true;
}

}  // namespace tavrin::win32
