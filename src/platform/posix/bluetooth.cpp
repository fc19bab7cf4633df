// The Bluetooth stand-in. The "radio" is the folder named by TAVRIN_BLUETOOTH_DIR; without it there is
// no radio. An RFCOMM channel N is a local stream socket "rfcomm-N" in that folder, and a service
// record is a file "service-N.json" beside it that a phone reads to find the socket by the service
// class.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/bluetooth.h"

namespace tavrin {

namespace {

constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 30;
// The stand-in radio's device address, shown in the trace line as a real radio's would be.
constexpr std::uint64_t kStandInDeviceAddress = 0x0000'5452'5600'0001ULL;

bool RadioFolder(std::string& out) {
  const char* folder = std::getenv("TAVRIN_BLUETOOTH_DIR");
  if (folder == nullptr || *folder == '\0') return false;
  struct stat info {};
  if (::stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  out = folder;
  return true;
}

std::string ChannelSocketName(int channel) { return "rfcomm-" + std::to_string(channel); }

bool FillUnixAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A socket file left by a process that died: nobody accepts on it any more.
bool IsStaleSocketFile(const std::string& path) {
  sockaddr_un address{};
  if (!FillUnixAddress(path, address)) return false;
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool refused =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  ::close(probe);
  return refused;
}

std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string RecordPath(const std::string& folder, std::uint32_t channel) {
  return folder + "/service-" + std::to_string(channel) + ".json";
}

std::string PairedOnlyPath(const std::string& folder, int channel) {
  return folder + "/" + ChannelSocketName(channel) + ".paired-only";
}

}  // namespace

Socket CreateRfcommSocket() noexcept {
  std::string folder;
  if (!RadioFolder(folder)) {
    errno = EAFNOSUPPORT;
    return kInvalidSocket;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kInvalidSocket : static_cast<Socket>(fd);
}

bool QueryRfcommProtocolInfo(Socket s) noexcept {
  int type = 0;
  socklen_t length = sizeof type;
  return s != kInvalidSocket && ::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

bool BindRfcommAnyChannel(Socket s) noexcept {
  std::string folder;
  if (s == kInvalidSocket || !RadioFolder(folder)) return false;
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    const std::string path = folder + "/" + ChannelSocketName(channel);
    sockaddr_un address{};
    if (!FillUnixAddress(path, address)) return false;
    // A new listener on the channel makes no demand until it asks (the mark may be a dead one's).
    if (::bind(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      ::unlink(PairedOnlyPath(folder, channel).c_str());
      return true;
    }
    if (errno != EADDRINUSE) return false;
    if (IsStaleSocketFile(path)) {
      ::unlink(path.c_str());
      if (::bind(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ::unlink(PairedOnlyPath(folder, channel).c_str());
        return true;
      }
    }
  }
  errno = EADDRINUSE;
  return false;
}

bool GetRfcommLocalAddress(Socket s, BluetoothLocalAddress& out) noexcept {
  if (s == kInvalidSocket) return false;
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  const char* name = std::strrchr(address.sun_path, '/');
  name = name == nullptr ? address.sun_path : name + 1;
  unsigned channel = 0;
  if (std::sscanf(name, "rfcomm-%u", &channel) != 1) return false;
  out.deviceAddress = kStandInDeviceAddress;
  out.channel = channel;
  return true;
}

bool RequireAuthenticationAndEncryption(Socket s) noexcept {
  std::string folder;
  BluetoothLocalAddress bound;
  if (!RadioFolder(folder) || !GetRfcommLocalAddress(s, bound)) return false;
  try {
    struct stat info {};
    if (::stat((folder + "/no-authentication").c_str(), &info) == 0) {
      errno = ENOPROTOOPT;
      return false;
    }
    std::FILE* mark = std::fopen(PairedOnlyPath(folder, static_cast<int>(bound.channel)).c_str(), "wb");
    return mark != nullptr && std::fclose(mark) == 0;
  } catch (...) {
    return false;
  }
}

bool RegisterBluetoothService(const BluetoothServiceRecord& record) noexcept {
  std::string folder;
  if (!RadioFolder(folder) || record.address.channel == 0) return false;
  try {
    const std::string json = "{\"instanceName\":\"" + JsonEscaped(ToUtf8(record.instanceName)) + "\",\"comment\":\"" +
                             JsonEscaped(ToUtf8(record.comment)) + "\",\"serviceClassId\":\"" +
                             JsonEscaped(record.serviceClassId) +
                             "\",\"channel\":" + std::to_string(record.address.channel) + ",\"socket\":\"" +
                             ChannelSocketName(static_cast<int>(record.address.channel)) + "\"}\n";
    // Written aside and renamed, so a phone never reads half a record.
    const std::string path = RecordPath(folder, record.address.channel);
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(partial.c_str(), path.c_str()) != 0) {
      std::remove(partial.c_str());
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void WithdrawBluetoothService(const BluetoothServiceRecord& record) noexcept {
  std::string folder;
  if (!RadioFolder(folder) || record.address.channel == 0) return;
  try {
    std::remove(RecordPath(folder, record.address.channel).c_str());
    std::remove(PairedOnlyPath(folder, static_cast<int>(record.address.channel)).c_str());
  } catch (...) {
  }
}

}  // namespace tavrin
