// What an attacker on the network can do to the log and to the owner's discovery. The log rows
// connect and close from many addresses (127.16.0.1 and up) and watch the TCP channel's file of the
// day; the discovery rows flood UDP 4009 from 64 sources, below the responder's bound on reads, while
// the owner's phone asks from a /24 of its own (127.0.1.1; all of 127/8 is loopback on Linux).
#include "log_and_discovery_rows.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/data_folders.h"
#include "logging/logger.h"
#include "phone-client/pc_connection.h"
#include "platform/wide_text.h"

namespace tavrin::measuring {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 4009;
constexpr std::uint32_t kLoopback = 0x7f000001u;
constexpr std::uint32_t kOwnerDiscoverySource = 0x7f000101u;  // 127.0.1.1
constexpr int kOwnerDatagrams = 20;
constexpr char kUnpairedUuid[] = "6d1c4a3e-52b0-4f7e-9a61-3c2f00d7b9e4";
// The line the server writes when a phone that is not paired asks for TLS: a refusal.
constexpr char kRefusalLine[] = "SSL: Failed to load pair certificate";

std::filesystem::path ChannelFile(const std::string& channel) {
  return std::filesystem::path(ToUtf8(LogsFolder())) / ("log_" + channel + "_" + CurrentDateTime("date") + ".txt");
}

std::uintmax_t FileBytes(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

std::string FileTextFrom(const std::filesystem::path& path, std::uintmax_t offset) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

sockaddr_in Ipv4(std::uint32_t address, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  return to;
}

// One connection from source (host order) that closes as soon as it is made.
bool ConnectAndClose(std::uint32_t source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  const sockaddr_in from = Ipv4(source, 0);
  const sockaddr_in to = Ipv4(kLoopback, kPort);
  const bool connected = ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
                         ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

// Threads that connect and close again and again, each time from the next of addresses source
// addresses, 127.16.0.1 and up.
class ConnectFlood {
 public:
  ConnectFlood(int threads, std::uint32_t addresses) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, addresses] {
        while (running_.load()) {
          const std::uint32_t n = next_.fetch_add(1) % addresses;
          if (!ConnectAndClose((127u << 24) | (16u << 16) | ((n / 250) << 8) | (1 + n % 250))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
      });
    }
  }
  ~ConnectFlood() {
    running_ = false;
    for (auto& thread : threads_) thread.join();
  }
  ConnectFlood(const ConnectFlood&) = delete;
  ConnectFlood& operator=(const ConnectFlood&) = delete;

 private:
  std::atomic<bool> running_{true};
  std::atomic<std::uint32_t> next_{0};
  std::vector<std::thread> threads_;
};

// Asks for TLS as a phone that is not paired; the server refuses and logs it.
void AskForTlsUnpaired() {
  phone::MessageTrace noTrace;
  phone::PcConnection connection(10, noTrace);
  std::string error;
  if (connection.ConnectTcp("127.0.0.1", kPort, error, kLoopback)) {
    connection.Request({{"command", "2"}, {"uuid", kUnpairedUuid}}, error);
  }
}

struct LogShare {
  bool full = false;
  double seconds = 0;  // from the flood's start to the file's last growth
  double mebibytes = 0;
  bool refusalLogged = false;  // a refusal asked for after that was written
};

// Floods from rotating addresses until the TCP file stops growing for a while (its share is full)
// or the cap passes, then has a refusal logged while the flood goes on.
LogShare FillOrdinaryShare(Clock::duration cap) {
  const std::filesystem::path file = ChannelFile("tcp");
  std::error_code ignored;
  std::filesystem::remove(file, ignored);  // the day's file starts empty
  LogShare share;
  ConnectFlood flood(16, 50000);
  const auto start = Clock::now();
  auto lastGrowth = start;
  std::uintmax_t size = FileBytes(file);
  while (Clock::now() - start < cap) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uintmax_t now = FileBytes(file);
    if (now != size) {
      size = now;
      lastGrowth = Clock::now();
    } else if (Clock::now() - lastGrowth >= std::chrono::milliseconds(1500)) {
      share.full = true;
      break;
    }
  }
  share.seconds = std::chrono::duration<double>(lastGrowth - start).count();
  share.mebibytes = static_cast<double>(size) / (1024.0 * 1024.0);
  if (share.full) {
    AskForTlsUnpaired();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    share.refusalLogged = FileTextFrom(file, size).find(kRefusalLine) != std::string::npos;
  }
  return share;
}

// How much the TCP file grows while a few addresses connect and close for a while.
double KibibytesFromFewAddresses(int addresses, Clock::duration lasting) {
  const std::filesystem::path file = ChannelFile("tcp");
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  const std::uintmax_t before = FileBytes(file);
  {
    ConnectFlood flood(8, static_cast<std::uint32_t>(addresses));
    std::this_thread::sleep_for(lasting);
  }
  return static_cast<double>(FileBytes(file) - before) / 1024.0;
}

int BoundUdpSocket(std::uint32_t source) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in from = Ipv4(source, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendProbe(int fd) {
  static const std::string probe = "tavrin";
  const sockaddr_in to = Ipv4(kLoopback, kPort);
  ::sendto(fd, probe.data(), probe.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The owner's datagrams answered, of kOwnerDatagrams sent two a second, while 64 sources (in one /24,
// 127.0.0.2 and up, or each in its own, 127.0.2.1, 127.0.3.1, ...) each send 25 a second.
int OwnerDatagramsAnswered(bool sourcesInOwnNetworks) {
  std::vector<int> flooders;
  for (std::uint32_t i = 0; i < 64; ++i) {
    const std::uint32_t source = sourcesInOwnNetworks ? (0x7f000001u | ((2 + i) << 8)) : 0x7f000002u + i;
    const int fd = BoundUdpSocket(source);
    if (fd >= 0) flooders.push_back(fd);
  }
  const int owner = BoundUdpSocket(kOwnerDiscoverySource);
  if (owner < 0 || flooders.empty()) return -1;

  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    auto next = Clock::now();
    char drained[512];
    while (flooding.load()) {
      for (const int fd : flooders) {
        SendProbe(fd);
        while (::recv(fd, drained, sizeof drained, MSG_DONTWAIT) > 0) {
        }
      }
      next += std::chrono::milliseconds(40);
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood takes hold

  int answered = 0;
  char reply[512];
  for (int i = 0; i < kOwnerDatagrams; ++i) {
    const auto slot = Clock::now() + std::chrono::milliseconds(500);
    SendProbe(owner);
    timeval wait{0, 450 * 1000};
    ::setsockopt(owner, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::recv(owner, reply, sizeof reply, 0) > 0) ++answered;
    std::this_thread::sleep_until(slot);
    while (::recv(owner, reply, sizeof reply, MSG_DONTWAIT) > 0) {
    }
  }
  flooding = false;
  flood.join();
  for (const int fd : flooders) ::close(fd);
  ::close(owner);
  return answered;
}

// Whether the TCP server accepts connections yet.
bool WaitForServers() {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (ConnectAndClose(kLoopback)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

bool PrintLogAndDiscoveryRows() {
  if (!WaitForServers()) {
    std::fprintf(stderr, "the servers do not accept connections\n");
    return false;
  }
  const std::string switchFile = ToUtf8(EnableLogsPath());
  std::ofstream(switchFile).close();

  std::printf("\n| Attack | What the owner keeps |\n|---|---|\n");
  std::fflush(stdout);
  const double few = KibibytesFromFewAddresses(8, std::chrono::seconds(10));
  std::printf("| connect and close from 8 addresses for 10 s | the tcp log grew %.1f KiB |\n", few);
  std::fflush(stdout);
  const LogShare share = FillOrdinaryShare(std::chrono::seconds(120));
  if (share.full) {
    std::printf(
        "| connect and close from rotating addresses | the tcp log stopped growing after %.1f s at %.2f MiB; a refusal "
        "after it %s |\n",
        share.seconds, share.mebibytes, share.refusalLogged ? "was logged" : "was not logged");
  } else {
    std::printf("| connect and close from rotating addresses | the tcp log still grew after %.0f s (%.2f MiB) |\n",
                share.seconds, share.mebibytes);
  }
  std::fflush(stdout);
  for (const bool ownNetworks : {false, true}) {
    const int answered = OwnerDatagramsAnswered(ownNetworks);
    std::printf(
        "| discovery flood from 64 sources %s, 1600 datagrams/s | %d of %d of the owner's datagrams answered |\n",
        ownNetworks ? "in 64 /24s" : "in one /24", answered, kOwnerDatagrams);
    std::fflush(stdout);
  }
  std::filesystem::remove(switchFile);
  return true;
}

}  // namespace tavrin::measuring
