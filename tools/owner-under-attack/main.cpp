// The owner's unlock while other peers on the network attack the servers: the module's servers run
// in this process on port 4009; the owner's phone pairs and registers once from 127.0.0.1, then
// unlocks again and again while attackers connect from 127.0.0.2 and up (all of 127/8 is loopback on
// Linux). Each row prints the p50 and p95 of the owner's unlock, connect to reply. The first unlock
// that does not finish within the cap ends its row, and the unlocks the row did not run count as
// over the cap too ("> cap"), so a row that blocks the owner costs one cap, not one per unlock.
//
// The account rows attack through the accounts instead: a stranger's phone, paired and registered
// like any phone, registers the owner's account name with a wrong password and unlocks it, again
// whenever its wait ends (LogonUI fails a logon with a password other than the account's Windows
// password), while the owner unlocks every 3 s; the row prints the owner's unlock p50 and p95, how
// many of the owner's tries were refused and how many of the stranger's logons failed. The guessing
// row registers "alice", U+0000 and a new number each time with a new password guess, unlocks and
// removes it, and prints the guesses handed to the tile per second.
//
// The proven rows have one paired stranger hold two silent TLS sessions from each of several
// addresses, opening a new one whenever the server ends one; they print the stranger's handshakes.
//
//   owner-under-attack [unlocks per row] [cap in seconds] [all|connections|accounts|proven]
//   (default 10, 30 and all; binds port 4009; all ends with the log and discovery rows)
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
constexpr char kStrangerUuid[] = "5d3a6c1e-7b2f-4e8a-9c41-2f6e8d0b7a13";
const std::string kAuthKey(32, 'k');
const std::string kStrangerKey(32, 's');
constexpr std::int32_t kAccountCommandFailed = 1301;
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

enum class Attack { Silent, Trickle, StalledTls, PairingFlood, SilentProven };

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
    case Attack::SilentProven:
      return "a paired stranger's silent TLS sessions";
  }
  return "";
}

// Attackers that each keep one connection up and open a new one whenever the server drops theirs.
// The silent proven sessions are the paired stranger's, over strangerContext.
class Attackers {
 public:
  Attackers(Attack attack, int count, int addresses, const std::string& pairingCertificate, SSL_CTX* strangerContext)
      : attack_(attack),
        strangerContext_(strangerContext),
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
  // The TLS handshakes the silent proven sessions completed so far.
  int Handshakes() const { return handshakes_.load(); }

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
    if (attack_ == Attack::SilentProven &&
        (Ask(connection, {{"command", "2"}, {"uuid", kStrangerUuid}}, Clock::now() + std::chrono::seconds(5)) != 0 ||
         !StartTls(connection, strangerContext_, Clock::now() + std::chrono::seconds(5))))
      return;
    if (attack_ == Attack::SilentProven) handshakes_.fetch_add(1);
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
  SSL_CTX* const strangerContext_;
  const std::string trickled_;
  const std::string certificate_;
  std::atomic<bool> running_{true};
  std::atomic<int> handshakes_{0};
  std::mutex lock_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
};

// One account command over a connection of its own from sourceAddress: connect, '2' with the uuid,
// TLS, '3' with the fields. The reply's errorCode, or kNoReply when the session broke off.
std::int32_t AccountCommand(SSL_CTX* context, const char* uuid, std::uint32_t sourceAddress, RequestFields fields,
                            Clock::time_point deadline) {
  PcConnection connection(30, kNoTrace);
  if (!ConnectFrom(connection, sourceAddress, deadline) ||
      Ask(connection, {{"command", "2"}, {"uuid", uuid}}, deadline) != 0 || !StartTls(connection, context, deadline))
    return kNoReply;
  fields.insert(fields.begin(), {"command", "3"});
  return Ask(connection, fields, deadline);
}

// One unlock by the owner's phone from 127.0.0.1: connect, '2', TLS, '3'/'6', reply. Its time, or
// nothing when it failed or did not finish within the cap. When refused is given, each refused
// unlock (1301) is counted there and tried again after a pause, as the owner presses again.
std::optional<double> OwnerUnlock(SSL_CTX* phoneContext, Clock::duration cap, int* refused = nullptr) {
  const auto start = Clock::now();
  const auto deadline = start + cap;
  for (;;) {
    PcConnection connection(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(cap).count()), kNoTrace);
    if (!ConnectFrom(connection, INADDR_LOOPBACK, deadline)) return std::nullopt;
    std::int32_t code = kNoReply;
    if (Ask(connection, {{"command", "2"}, {"uuid", kOwnerUuid}}, deadline) == 0 &&
        StartTls(connection, phoneContext, deadline) &&
        (code = Ask(connection,
                    {{"command", "3"}, {"compMngCommand", "6"}, {"authKey", kAuthKey}, {"account", Utf16("CORP\\bob")}},
                    deadline)) == 0) {
      return Milliseconds(Clock::now() - start);
    }
    if (refused != nullptr && code == kAccountCommandFailed) {
      ++*refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A connection the server dropped (one that gave way to another) is tried again, as a phone does.
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

// The stranger's phone from 127.0.0.2: it unlocks the owner's account name, registered under its own
// key with a wrong password, and tries again 50 ms after each refusal, so it unlocks as soon as a
// wait ends.
class StrangerUnlocking {
 public:
  explicit StrangerUnlocking(SSL_CTX* context) : context_(context), thread_([this] { Run(); }) {}
  ~StrangerUnlocking() {
    running_ = false;
    thread_.join();
  }

 private:
  void Run() {
    while (running_.load()) {
      const std::int32_t code =
          AccountCommand(context_, kStrangerUuid, (127u << 24) + 2u,
                         {{"compMngCommand", "6"}, {"authKey", kStrangerKey}, {"account", Utf16("corp\\BOB")}},
                         Clock::now() + std::chrono::seconds(5));
      if (code != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  SSL_CTX* const context_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Guesses at alice's password for the whole duration: each registers "alice", U+0000 and a new
// number with a new password under the stranger's key, unlocks that name and removes it. The hand-offs the
// tile got per second; refused counts the registrations refused.
double GuessesPerSecond(SSL_CTX* context, tavrin::measuring::LogonAtOnceReceiver& logonUi, Clock::duration duration,
                        int& refused) {
  const std::uint64_t before = logonUi.HandedOver();
  const auto start = Clock::now();
  for (unsigned n = 0; Clock::now() - start < duration; ++n) {
    tavrin::WideString name = u"alice";
    name.push_back(u'\0');
    name += tavrin::WidenAscii(std::to_string(n));
    const std::string account = tavrin::EncodeUtf16Le(name);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    if (AccountCommand(context, kStrangerUuid, (127u << 24) + 2u,
                       {{"compMngCommand", "3"},
                        {"authKey", kStrangerKey},
                        {"newAccount", account},
                        {"password", Utf16("guess " + std::to_string(n))}},
                       deadline) == kAccountCommandFailed)
      ++refused;
    AccountCommand(context, kStrangerUuid, (127u << 24) + 2u,
                   {{"compMngCommand", "6"}, {"authKey", kStrangerKey}, {"account", account}}, deadline);
    // Removed again, so the guesses never fill the stranger's record.
    AccountCommand(context, kStrangerUuid, (127u << 24) + 2u,
                   {{"compMngCommand", "5"}, {"authKey", kStrangerKey}, {"account", account}}, deadline);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(logonUi.HandedOver() - before) / seconds;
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
  const std::string which = argc > 3 ? argv[3] : "all";
  const bool connectionRows = which == "all" || which == "connections";
  const bool accountRows = which == "all" || which == "accounts";
  const bool provenRows = which == "proven";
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
  const tavrin::phone::OpenSslPtr<SSL_CTX> strangerContext = tavrin::phone::ClientContext(attacker);
  tavrin::measuring::LogonAtOnceReceiver& logonUi = module.Receiver();
  logonUi.KnowWindowsPassword(u"bob", u"correct horse");
  logonUi.KnowWindowsPassword(u"alice", u"alice's password");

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
  // The stranger pairs before the pairing floods fill the devices folder, and registers the owner's
  // account name under its own key with a wrong password.
  {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    PcConnection pairing(5, kNoTrace);
    if (!ConnectFrom(pairing, (127u << 24) + 2u, deadline) ||
        Ask(pairing, {{"command", "1"}, {"uuid", kStrangerUuid}, {"certificate", attackerPem}}, deadline) != 0 ||
        AccountCommand(strangerContext.get(), kStrangerUuid, (127u << 24) + 2u,
                       {{"compMngCommand", "3"},
                        {"authKey", kStrangerKey},
                        {"newAccount", Utf16("corp\\BOB")},
                        {"password", Utf16("wrong horse")}},
                       deadline) != 0) {
      std::fprintf(stderr, "the stranger's pairing or registering failed\n");
      return 1;
    }
  }

  struct Row {
    Attack attack;
    int attackers;
    int addresses;
  };
  std::vector<Row> rows;
  if (connectionRows) rows.push_back({Attack::Silent, 0, 1});
  for (Attack attack : {Attack::Silent, Attack::Trickle, Attack::StalledTls, Attack::PairingFlood}) {
    if (!connectionRows) break;
    // 64 addresses with one connection each, then with two each (the bound per address).
    for (const auto& [count, addresses] : {std::pair{1, 1}, {8, 1}, {64, 1}, {64, 64}, {128, 64}}) {
      rows.push_back({attack, count, addresses});
    }
  }
  // A paired stranger holds two silent TLS sessions from each of 4, then 64 addresses.
  if (connectionRows || provenRows) {
    if (!connectionRows) rows.push_back({Attack::Silent, 0, 1});
    rows.push_back({Attack::SilentProven, 8, 4});
    rows.push_back({Attack::SilentProven, 128, 64});
  }

  std::printf("%d owner's unlocks per row, each capped at %lld s\n\n", unlocks, static_cast<long long>(cap.count()));
  // The owner's unlocks of one row: their p50 and p95, each unlock over the cap or not run counted
  // as one past the largest.
  const std::string over = "> " + std::to_string(cap.count()) + " s";
  const auto ranks = [&](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const auto rank = [&](double fraction) {
      const auto index = std::min(static_cast<std::size_t>(unlocks) - 1,
                                  static_cast<std::size_t>(fraction * static_cast<double>(unlocks)));
      return index < times.size() ? Figure(times[index]) : over;
    };
    return std::pair{rank(0.50), rank(0.95)};
  };
  // Runs the owner's unlocks, pause apart, until one does not finish within the cap.
  const auto ownerUnlocks = [&](int* refused, Clock::duration pause) {
    std::vector<double> times;
    for (int i = 0; i < unlocks; ++i) {
      if (i > 0) std::this_thread::sleep_for(pause);
      const std::optional<double> time = OwnerUnlock(phoneContext.get(), cap, refused);
      if (!time) break;
      times.push_back(*time);
    }
    return times;
  };

  if (!rows.empty()) {
    std::printf("| Attack | Attackers | From addresses | Owner's unlock p50 | p95 |\n|---|---|---|---|---|\n");
    std::fflush(stdout);
  }
  for (const Row& row : rows) {
    std::vector<double> times;
    int handshakes = 0;
    {
      Attackers attackers(row.attack, row.attackers, row.addresses, attackerPem, strangerContext.get());
      if (row.attackers > 0) std::this_thread::sleep_for(std::chrono::seconds(2));  // the attack takes hold
      times = ownerUnlocks(nullptr, Clock::duration::zero());
      handshakes = attackers.Handshakes();
    }
    const auto [p50, p95] = ranks(std::move(times));
    const std::string name =
        row.attack == Attack::SilentProven
            ? std::string(AttackName(row.attack)) + " (" + std::to_string(handshakes) + " handshakes)"
            : std::string(row.attackers == 0 ? "none" : AttackName(row.attack));
    std::printf("| %s | %d | %d | %s | %s |\n", name.c_str(), row.attackers, row.attackers == 0 ? 0 : row.addresses,
                p50.c_str(), p95.c_str());
    std::fflush(stdout);
  }
  if (!accountRows) return 0;

  std::printf(
      "\n| Through the accounts | Owner's unlock p50 | p95 | Owner's tries refused | Stranger's failed logons |\n"
      "|---|---|---|---|---|\n");
  std::fflush(stdout);
  {
    // The owner has logged on with this phone before the stranger comes.
    if (!OwnerUnlock(phoneContext.get(), cap)) std::fprintf(stderr, "the owner's first unlock failed\n");
    const std::uint64_t failedBefore = logonUi.FailedLogons();
    int refused = 0;
    std::vector<double> times;
    {
      StrangerUnlocking stranger(strangerContext.get());
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the stranger's first logon fails
      // Spread out, so the stranger's waits end and it fails again while the owner unlocks.
      times = ownerUnlocks(&refused, std::chrono::seconds(3));
    }
    const auto [p50, p95] = ranks(std::move(times));
    std::printf(
        "| a stranger's phone registers the owner's name with a wrong password and unlocks, again whenever "
        "a wait ends | %s | %s | %d | %llu |\n",
        p50.c_str(), p95.c_str(), refused, static_cast<unsigned long long>(logonUi.FailedLogons() - failedBefore));
    std::fflush(stdout);
  }
  int registrationsRefused = 0;
  const double guesses =
      GuessesPerSecond(strangerContext.get(), logonUi, std::chrono::seconds(5), registrationsRefused);
  std::printf(
      "\n| Guessing | Guesses handed to the tile per second | Registrations refused |\n|---|---|---|\n"
      "| \"alice\", U+0000 and a new number, each with a new password, for 5 s | %.1f | %d |\n",
      guesses, registrationsRefused);
  if (which != "all") return 0;
  return tavrin::measuring::PrintLogAndDiscoveryRows() ? 0 : 1;
}
