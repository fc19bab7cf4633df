// The owner's unlock while other peers on the network attack the servers: the module's servers run
// in this process on port 4009; the owner's phone pairs and registers once from 127.0.0.1, then
// unlocks again and again while attackers connect from 127.0.0.2 and up (all of 127/8 is loopback on
// Linux). Each row prints the p50 and p95 of the owner's unlock, connect to reply. The first unlock
// that does not finish within the cap ends its row, and the unlocks the row did not run count as
// over the cap too ("> cap"), so a row that blocks the owner costs one cap, not one per unlock.
//
//   owner-under-attack [unlocks per row] [cap in seconds]     (default 10 and 30; binds port 4009)
//   owner-under-attack --log-and-discovery                    (only the rows of the log and discovery)
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log_and_discovery_rows.h"
#include "module-in-process/in_process_module.h"
#include "phone-client/pc_connection.h"
#include "phone-client/throwaway_identity.h"
#include "platform/utf16le.h"
#include "platform/wide_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::phone::PcConnection;
using tavrin::phone::RequestFields;

constexpr std::uint16_t kPort = 4009;
constexpr std::int32_t kNoReply = -999999;
constexpr char kOwnerUuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kAuthKey(32, 'k');
// The connections trace nothing.
const tavrin::phone::MessageTrace kNoTrace;

std::string Utf16(const std::string& ascii) { return tavrin::EncodeUtf16Le(tavrin::WidenAscii(ascii)); }

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void SetTimeout(int fd, int option, Clock::duration left) {
  const auto micro = std::max<long long>(1000, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
  timeval wait{static_cast<time_t>(micro / 1000000), static_cast<suseconds_t>(micro % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, option, &wait, sizeof wait);
}

// A phone connection from a chosen loopback address to the server, made by the deadline; false
// when it did not connect in time.
bool ConnectFrom(PcConnection& connection, std::uint32_t sourceAddress, Clock::time_point deadline) {
  connection.SetDeadline(deadline);
  std::string error;
  return connection.ConnectTcp("127.0.0.1", kPort, error, sourceAddress);
}

// Sends a request and reads its reply by the deadline; the reply's errorCode or kNoReply.
std::int32_t Ask(PcConnection& connection, const RequestFields& fields, Clock::time_point deadline) {
  connection.SetDeadline(deadline);
  std::string error;
  std::int32_t code = kNoReply;
  if (!connection.Request(fields, error) || !connection.ReplyErrorCode(code)) return kNoReply;
  return code;
}

bool StartTls(PcConnection& connection, SSL_CTX* context, Clock::time_point deadline) {
  connection.SetDeadline(deadline);
  std::string error;
  return connection.StartTls(context, nullptr, error);
}

enum class Attack { Silent, Trickle, StalledTls, PairingFlood };

const char* AttackName(Attack attack) {
  switch (attack) {
    case Attack::Silent:
      return "silent connections";
    case Attack::Trickle:
      return "one byte every 2 s";
    case Attack::StalledTls:
      return "'2', then a stalled TLS handshake";
    case Attack::PairingFlood:
      return "pairing flood";
  }
  return "";
}

// Attackers that each keep one connection up and open a new one whenever the server drops theirs.
class Attackers {
 public:
  Attackers(Attack attack, int count, int addresses, const std::string& pairingCertificate)
      : attack_(attack),
        trickled_(tavrin::phone::EncodedRequest(
            {{"command", "1"}, {"uuid", kOwnerUuid}, {"certificate", pairingCertificate}})),
        certificate_(pairingCertificate) {
    for (int i = 0; i < count; ++i) {
      const std::uint32_t source = (127u << 24) + 2u + static_cast<std::uint32_t>(i % addresses);
      threads_.emplace_back([this, source, i] { Run(source, i); });
    }
  }
  ~Attackers() {
    running_ = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_) thread.join();
  }

 private:
  bool Running() const { return running_.load(); }

  void Run(std::uint32_t source, int index) {
    unsigned serial = 0;
    while (Running()) {
      PcConnection connection(1, kNoTrace);  // closes its socket
      if (!ConnectFrom(connection, source, Clock::now() + std::chrono::seconds(1))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const int fd = connection.Fd();
      {
        std::lock_guard<std::mutex> guard(lock_);
        open_.push_back(fd);
      }
      Keep(fd, connection, index, serial);
      {
        std::lock_guard<std::mutex> guard(lock_);
        open_.erase(std::find(open_.begin(), open_.end(), fd));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Returns when the server dropped the connection or the row ends.
  void Keep(int fd, PcConnection& connection, int index, unsigned& serial) {
    const auto tick = std::chrono::milliseconds(100);
    if (attack_ == Attack::PairingFlood) {
      while (Running()) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "a77ac4e5-0000-4000-8000-%04x%08x", index & 0xFFFF, serial++);
        if (Ask(connection, {{"command", "1"}, {"uuid", uuid}, {"certificate", certificate_}},
                Clock::now() + std::chrono::seconds(5)) == kNoReply)
          return;
      }
      return;
    }
    if (attack_ == Attack::StalledTls &&
        Ask(connection, {{"command", "2"}, {"uuid", kOwnerUuid}}, Clock::now() + std::chrono::seconds(5)) != 0)
      return;
    std::size_t sent = 0;
    auto nextByte = Clock::now();
    while (Running()) {
      if (attack_ == Attack::Trickle && Clock::now() >= nextByte) {
        if (::send(fd, trickled_.data() + sent % trickled_.size(), 1, MSG_NOSIGNAL) != 1) return;
        ++sent;
        nextByte += std::chrono::seconds(2);
      }
      // Waits for the server to drop the connection, a tick at a time.
      SetTimeout(fd, SO_RCVTIMEO, tick);
      char byte;
      const ssize_t got = ::recv(fd, &byte, 1, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    }
  }

  const Attack attack_;
  const std::string trickled_;
  const std::string certificate_;
  std::atomic<bool> running_{true};
  std::mutex lock_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
};

// One unlock by the owner's phone from 127.0.0.1: connect, '2', TLS, '3'/'6', reply. Its time, or
// nothing when it failed or did not finish within the cap.
std::optional<double> OwnerUnlock(SSL_CTX* phoneContext, Clock::duration cap) {
  const auto start = Clock::now();
  const auto deadline = start + cap;
  for (;;) {
    PcConnection connection(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(cap).count()), kNoTrace);
    if (!ConnectFrom(connection, INADDR_LOOPBACK, deadline)) return std::nullopt;
    if (Ask(connection, {{"command", "2"}, {"uuid", kOwnerUuid}}, deadline) == 0 &&
        StartTls(connection, phoneContext, deadline) &&
        Ask(connection,
            {{"command", "3"}, {"compMngCommand", "6"}, {"authKey", kAuthKey}, {"account", Utf16("CORP\\bob")}},
            deadline) == 0) {
      return Milliseconds(Clock::now() - start);
    }
    // A connection the server dropped (one that gave way to another) is tried again, as a phone does.
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

std::string Figure(double milliseconds) {
  char text[32];
  if (milliseconds < 1000)
    std::snprintf(text, sizeof text, "%.1f ms", milliseconds);
  else
    std::snprintf(text, sizeof text, "%.2f s", milliseconds / 1000);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int unlocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const auto cap = std::chrono::seconds(argc > 2 ? std::max(1, std::atoi(argv[2])) : 30);
  ::signal(SIGPIPE, SIG_IGN);
  tavrin::measuring::InProcessModule module;
  if (!module.Ready()) return 1;
  if (argc > 1 && std::string(argv[1]) == "--log-and-discovery") {
    return tavrin::measuring::PrintLogAndDiscoveryRows() ? 0 : 1;
  }

  tavrin::phone::ThrowawayIdentity phone;
  tavrin::phone::ThrowawayIdentity attacker;
  const std::string attackerPem = tavrin::phone::CertificatePem(attacker.certificate.get());
  const tavrin::phone::OpenSslPtr<SSL_CTX> phoneContext = tavrin::phone::ClientContext(phone);

  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server thread comes up
  {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    PcConnection pairing(5, kNoTrace);
    if (!ConnectFrom(pairing, INADDR_LOOPBACK, deadline) ||
        Ask(pairing,
            {{"command", "1"},
             {"uuid", kOwnerUuid},
             {"certificate", tavrin::phone::CertificatePem(phone.certificate.get())}},
            deadline) != 0) {
      std::fprintf(stderr, "pairing failed\n");
      return 1;
    }
  }
  {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    PcConnection registering(5, kNoTrace);
    if (!ConnectFrom(registering, INADDR_LOOPBACK, deadline) ||
        Ask(registering, {{"command", "2"}, {"uuid", kOwnerUuid}}, deadline) != 0 ||
        !StartTls(registering, phoneContext.get(), Clock::now() + std::chrono::seconds(5)) ||
        Ask(registering,
            {{"command", "3"},
             {"compMngCommand", "3"},
             {"authKey", kAuthKey},
             {"newAccount", Utf16("CORP\\bob")},
             {"password", Utf16("correct horse")}},
            Clock::now() + std::chrono::seconds(5)) != 0) {
      std::fprintf(stderr, "registering failed\n");
      return 1;
    }
  }

  struct Row {
    Attack attack;
    int attackers;
    int addresses;
  };
  std::vector<Row> rows{{Attack::Silent, 0, 1}};
  for (Attack attack : {Attack::Silent, Attack::Trickle, Attack::StalledTls, Attack::PairingFlood}) {
    for (const auto& [count, addresses] : {std::pair{1, 1}, {8, 1}, {64, 1}, {64, 64}}) {
      rows.push_back({attack, count, addresses});
    }
  }

  std::printf("%d owner's unlocks per row, each capped at %lld s\n\n", unlocks, static_cast<long long>(cap.count()));
  std::printf("| Attack | Attackers | From addresses | Owner's unlock p50 | p95 |\n|---|---|---|---|---|\n");
  std::fflush(stdout);
  for (const Row& row : rows) {
    std::vector<double> times;
    bool capped = false;
    {
      Attackers attackers(row.attack, row.attackers, row.addresses, attackerPem);
      if (row.attackers > 0) std::this_thread::sleep_for(std::chrono::seconds(2));  // the attack takes hold
      for (int i = 0; i < unlocks && !capped; ++i) {
        const std::optional<double> time = OwnerUnlock(phoneContext.get(), cap);
        if (time)
          times.push_back(*time);
        else
          capped = true;
      }
    }
    // Ascending times, then one past the largest for each unlock over the cap or not run.
    std::sort(times.begin(), times.end());
    const std::string over = "> " + std::to_string(cap.count()) + " s";
    const auto rank = [&](double fraction) {
      const auto index = std::min(static_cast<std::size_t>(unlocks) - 1,
                                  static_cast<std::size_t>(fraction * static_cast<double>(unlocks)));
      return index < times.size() ? Figure(times[index]) : over;
    };
    const std::string p50 = rank(0.50), p95 = rank(0.95);
    std::printf("| %s | %d | %d | %s | %s |\n", row.attackers == 0 ? "none" : AttackName(row.attack), row.attackers,
                row.attackers == 0 ? 0 : row.addresses, p50.c_str(), p95.c_str());
    std::fflush(stdout);
  }
  return tavrin::measuring::PrintLogAndDiscoveryRows() ? 0 : 1;
}
