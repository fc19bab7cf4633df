// The owner's unlock while other peers on the network attack the servers: the module's servers run
// in this process on port 4009 (and on a Bluetooth stand-in radio of its own); the owner's phone
// pairs and registers once from 127.0.0.1, then unlocks again and again while attackers connect from
// 127.0.0.2 and up (all of 127/8 is loopback on Linux). Each row prints the p50 and p95 of the
// owner's unlock, connect to reply. The first unlock that does not finish within the cap ends its
// row, and the unlocks the row did not run count as over the cap too ("> cap"), so a row that blocks
// the owner costs one cap, not one per unlock.
//
// The account rows attack through the accounts instead: a stranger's phone, paired and registered
// like any phone, registers the owner's account name with a wrong password and unlocks it, again
// whenever its wait ends (LogonUI fails a logon with a password other than the account's Windows
// password), while the owner unlocks every 3 s; the row prints the owner's unlock p50 and p95, how
// many of the owner's tries were refused and how many of the stranger's logons failed. The guessing
// row registers "alice", U+0000 and a new number each time with a new password guess, unlocks and
// removes it, and prints the guesses handed to the tile per second. The records row has the stranger
// register under a new key each time, then the owner register under a new key of its own.
//
// The pairing rows flood the PC with new pairings from one, then 64 addresses while a new phone
// tries to pair every 2.3 s until it is paired, and print how many of its tries were refused.
//
// The proven rows have one paired stranger hold two silent TLS sessions from each of several
// addresses, opening a new one whenever the server ends one; they print the stranger's handshakes.
//
// The spam row has the paired stranger unlock its own account (whose logon succeeds) as fast as the
// server answers, from 64 addresses with 2 sessions each; it prints how many of the owner's tries
// were refused (1301) or failed otherwise, and the stranger's unlocks. The Bluetooth row has a bogus
// peer connect to the Bluetooth server, read the scan reply, send one pairing request and stay
// silent, connecting again whenever the server drops it, while the owner unlocks over Bluetooth
// (first with no attack). The owner (its uuid, and over Bluetooth its key) and the command-line
// phone are named to the module as free of the per-phone rates; the stranger's keep them.
//
// Under every row but the log and discovery rows, while the attack holds, the command-line phone
// (tavrin-phone, paired once at the start with an account of its own) unlocks 3 times as a user
// runs it, with its default time-out, over TCP (over Bluetooth in the Bluetooth rows); the rows
// print how many of those succeeded.
//
//   owner-under-attack [unlocks per row] [cap in seconds]
//                      [all|connections|accounts|proven|spam|bluetooth|pairing]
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
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/phone_rates.h"
#include "base/build_settings.h"
#include "command_line_phone.h"
#include "log_and_discovery_rows.h"
#include "module-in-process/in_process_module.h"
#include "pairing_rows.h"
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
// The account the stranger's phone registers as its own, and the command-line phone's account:
// both log on, so neither phone ever waits after a failed logon.
constexpr char kStrangersOwnAccount[] = "CORP\\mallory";
constexpr char16_t kStrangersOwnUser[] = u"mallory";
constexpr char kStrangersOwnPassword[] = "mallory's password";
constexpr char kCommandLineAccount[] = "CORP\\dave";
constexpr char16_t kCommandLineUser[] = u"dave";
constexpr char kCommandLinePassword[] = "dave's password";
// Each row's unlocks by the command-line phone.
constexpr int kCommandLineUnlocks = 3;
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

// What stood in the way of the owner's unlocks: refusals (1301), and other failures (another
// errorCode, or a session that broke off or was dropped).
struct OwnerFailures {
  int refused = 0;
  int other = 0;
};

// One unlock by the owner's phone from 127.0.0.1: connect, '2', TLS, '3'/'6', reply. Its time, or
// nothing when it failed or did not finish within the cap. When failures is given, each refused
// unlock (1301) is counted there and tried again after a pause, as the owner presses again, and
// every other failure is counted too.
std::optional<double> OwnerUnlock(SSL_CTX* phoneContext, Clock::duration cap, OwnerFailures* failures = nullptr) {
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
    if (failures != nullptr && code == kAccountCommandFailed) {
      ++failures->refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (failures != nullptr) {
      ++failures->other;
    }
    // A connection the server dropped (one that gave way to another) is tried again, as a phone does.
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

// One unlock by the owner's phone over the Bluetooth stand-in: connect, read the scan reply, then
// '3'/'6' in the session that starts secure. Its time, or nothing when it did not succeed within
// the cap; a session that failed is tried again, as a phone does.
std::optional<double> OwnerBluetoothUnlock(const std::string& radio, Clock::duration cap) {
  const auto start = Clock::now();
  const auto deadline = start + cap;
  for (;;) {
    PcConnection connection(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(cap).count()), kNoTrace);
    connection.SetDeadline(deadline);
    std::string error;
    if (connection.ConnectBluetooth(radio, tavrin::kBluetoothServiceClassId, error) &&
        Ask(connection,
            {{"command", "3"}, {"compMngCommand", "6"}, {"authKey", kAuthKey}, {"account", Utf16("CORP\\bob")}},
            deadline) == 0) {
      return Milliseconds(Clock::now() - start);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The paired stranger's phone unlocks its own account, whose logon succeeds, as fast as the server
// answers: from 64 addresses (127.0.0.2 and up), two sessions at a time from each, each a new
// connection, '2', TLS and '3'/'6'.
class UnlockSpam {
 public:
  explicit UnlockSpam(SSL_CTX* context) : context_(context) {
    for (int i = 0; i < kAddresses * kSessionsPerAddress; ++i) {
      const std::uint32_t source = (127u << 24) + 2u + static_cast<std::uint32_t>(i % kAddresses);
      threads_.emplace_back([this, source] { Run(source); });
    }
  }
  ~UnlockSpam() {
    running_ = false;
    for (auto& thread : threads_) thread.join();
  }
  static constexpr int kAddresses = 64;
  static constexpr int kSessionsPerAddress = 2;

  // The stranger's unlocks that were handed over so far.
  int Unlocked() const { return unlocked_.load(); }

 private:
  void Run(std::uint32_t source) {
    while (running_.load()) {
      const std::int32_t code =
          AccountCommand(context_, kStrangerUuid, source,
                         {{"compMngCommand", "6"}, {"authKey", kStrangerKey}, {"account", Utf16(kStrangersOwnAccount)}},
                         Clock::now() + std::chrono::seconds(5));
      if (code == 0) unlocked_.fetch_add(1);
      // A connection refused before it was served: a moment's pause, so the thread does not spin.
      if (code == kNoReply) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  SSL_CTX* const context_;
  std::atomic<bool> running_{true};
  std::atomic<int> unlocked_{0};
  std::vector<std::thread> threads_;
};

// A bogus peer on the Bluetooth server: it connects, reads the scan reply, sends one pairing
// request and then stays silent, connecting again whenever the server drops it.
class BogusBluetoothPeer {
 public:
  BogusBluetoothPeer(std::string radio, const std::string& pairingCertificate)
      : radio_(std::move(radio)), certificate_(pairingCertificate), thread_([this] { Run(); }) {}
  ~BogusBluetoothPeer() {
    running_ = false;
    thread_.join();
  }
  // The connections whose scan reply arrived so far.
  int Connections() const { return connections_.load(); }

 private:
  void Run() {
    while (running_.load()) {
      PcConnection connection(2, kNoTrace);
      connection.SetDeadline(Clock::now() + std::chrono::seconds(2));
      std::string error;
      if (!connection.ConnectBluetooth(radio_, tavrin::kBluetoothServiceClassId, error)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      connections_.fetch_add(1);
      if (!connection.Send({{"command", "1"}, {"uuid", kBogusUuid}, {"certificate", certificate_}}, error)) continue;
      // Silent from here on: whatever the server sends is read and dropped, a tick at a time, until
      // it closes the connection or the row ends.
      const int fd = connection.Fd();
      while (running_.load()) {
        SetTimeout(fd, SO_RCVTIMEO, std::chrono::milliseconds(100));
        char bytes[256];
        const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
      }
    }
  }

  static constexpr char kBogusUuid[] = "b0905b1e-0000-4000-8000-000000000001";
  const std::string radio_;
  const std::string certificate_;
  std::atomic<bool> running_{true};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The stand-in Bluetooth radio of this run: a folder of its own, named to the module (and to the
// command-line phone, which inherits the environment) before the servers start.
class StandInRadio {
 public:
  StandInRadio() {
    std::error_code error;
    std::string name = (std::filesystem::temp_directory_path(error) / "tavrin-radio-XXXXXX").string();
    if (error || ::mkdtemp(name.data()) == nullptr) return;
    folder_ = name;
    ::setenv("TAVRIN_BLUETOOTH_DIR", folder_.c_str(), 1);
  }
  ~StandInRadio() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  StandInRadio(const StandInRadio&) = delete;
  StandInRadio& operator=(const StandInRadio&) = delete;
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
};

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
// number with a new password under the stranger's key, unlocks that name and removes it; for at least
// the duration and until othersDone. The hand-offs the tile got per second, less the othersHandedOver
// hand-offs of other phones in that time; refused counts the registrations refused.
double GuessesPerSecond(SSL_CTX* context, tavrin::measuring::LogonAtOnceReceiver& logonUi, Clock::duration duration,
                        const std::atomic<bool>& othersDone, const std::atomic<int>& othersHandedOver, int& refused) {
  const std::uint64_t before = logonUi.HandedOver();
  const auto start = Clock::now();
  for (unsigned n = 0; Clock::now() - start < duration || !othersDone.load(); ++n) {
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
  const std::uint64_t guesses = logonUi.HandedOver() - before - static_cast<std::uint64_t>(othersHandedOver.load());
  return static_cast<double>(guesses) / seconds;
}

// The stranger's phone registers an account under a new key each time, for the whole duration or
// until 300 records are made; made counts the registers answered 0, refused those answered 1301.
void RegistersUnderNewKeys(SSL_CTX* context, Clock::duration duration, int& made, int& refused) {
  const auto start = Clock::now();
  for (unsigned n = 0; Clock::now() - start < duration && made < 300; ++n) {
    char key[33];
    std::snprintf(key, sizeof key, "stranger-key-%019u", n);
    const std::int32_t code = AccountCommand(context, kStrangerUuid, (127u << 24) + 2u,
                                             {{"compMngCommand", "3"},
                                              {"authKey", std::string(key, 32)},
                                              {"newAccount", Utf16("x")},
                                              {"password", Utf16("p")}},
                                             Clock::now() + std::chrono::seconds(5));
    if (code == 0) ++made;
    if (code == kAccountCommandFailed) ++refused;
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
  const std::string which = argc > 3 ? argv[3] : "all";
  const bool connectionRows = which == "all" || which == "connections";
  const bool accountRows = which == "all" || which == "accounts";
  const bool provenRows = which == "proven";
  const bool spamRow = which == "all" || which == "spam";
  const bool bluetoothRow = which == "all" || which == "bluetooth";
  const bool pairingRows = which == "pairing";
  ::signal(SIGPIPE, SIG_IGN);
  const StandInRadio radio;
  if (radio.Folder().empty()) return 1;
  // Its identity is made before the module starts, so that the module knows its uuid.
  tavrin::measuring::CommandLinePhone commandLinePhone(TAVRIN_PHONE_PROGRAM);
  if (commandLinePhone.Uuid().empty()) return 1;
  // The owner (by its uuid and, over Bluetooth, by its key) and the command-line phone unlock back to
  // back; the stranger's phone keeps the per-phone rates.
  tavrin::measuring::InProcessModule module(
      std::string(kOwnerUuid) + "," + commandLinePhone.Uuid() + "," +
      tavrin::PhoneRates::KeyIdentity(
          std::span(reinterpret_cast<const unsigned char*>(kAuthKey.data()), kAuthKey.size())));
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
  logonUi.KnowWindowsPassword(kStrangersOwnUser, tavrin::WidenAscii(kStrangersOwnPassword));
  logonUi.KnowWindowsPassword(kCommandLineUser, tavrin::WidenAscii(kCommandLinePassword));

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
                       deadline) != 0 ||
        AccountCommand(strangerContext.get(), kStrangerUuid, (127u << 24) + 2u,
                       {{"compMngCommand", "3"},
                        {"authKey", kStrangerKey},
                        {"newAccount", Utf16(kStrangersOwnAccount)},
                        {"password", Utf16(kStrangersOwnPassword)}},
                       deadline) != 0) {
      std::fprintf(stderr, "the stranger's pairing or registering failed\n");
      return 1;
    }
  }
  // The command-line phone pairs too before the pairing floods, with an account of its own.
  if (!commandLinePhone.PairAndRegister(kCommandLineAccount, kCommandLinePassword)) {
    std::fprintf(stderr, "the command-line phone's pairing or registering failed\n");
    return 1;
  }
  // The command-line phone's unlocks as "2/3"; succeeded, when given, gets how many succeeded.
  const auto commandLineUnlocks = [&](bool bluetooth, std::atomic<int>* succeeded = nullptr) {
    const int done = commandLinePhone.Unlocks(kCommandLineUnlocks, bluetooth);
    if (succeeded != nullptr) *succeeded = done;
    return std::to_string(done) + "/" + std::to_string(kCommandLineUnlocks);
  };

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

  if (pairingRows) {
    tavrin::measuring::PrintPairingRows(attackerPem);
    return 0;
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
  // triesFailed, when given, counts the unlocks that met at least one failure on the way.
  const auto ownerUnlocks = [&](OwnerFailures* failures, Clock::duration pause, int* triesFailed = nullptr) {
    std::vector<double> times;
    for (int i = 0; i < unlocks; ++i) {
      if (i > 0) std::this_thread::sleep_for(pause);
      const OwnerFailures before = failures != nullptr ? *failures : OwnerFailures{};
      const std::optional<double> time = OwnerUnlock(phoneContext.get(), cap, failures);
      if (triesFailed != nullptr && failures != nullptr &&
          (failures->refused != before.refused || failures->other != before.other || !time))
        ++*triesFailed;
      if (!time) break;
      times.push_back(*time);
    }
    return times;
  };

  if (!rows.empty()) {
    std::printf(
        "| Attack | Attackers | From addresses | Owner's unlock p50 | p95 | Command-line phone's unlocks |\n"
        "|---|---|---|---|---|---|\n");
    std::fflush(stdout);
  }
  for (const Row& row : rows) {
    std::vector<double> times;
    int handshakes = 0;
    std::string commandLine;
    {
      Attackers attackers(row.attack, row.attackers, row.addresses, attackerPem, strangerContext.get());
      if (row.attackers > 0) std::this_thread::sleep_for(std::chrono::seconds(2));  // the attack takes hold
      times = ownerUnlocks(nullptr, Clock::duration::zero());
      commandLine = commandLineUnlocks(false);
      handshakes = attackers.Handshakes();
    }
    const auto [p50, p95] = ranks(std::move(times));
    const std::string name =
        row.attack == Attack::SilentProven
            ? std::string(AttackName(row.attack)) + " (" + std::to_string(handshakes) + " handshakes)"
            : std::string(row.attackers == 0 ? "none" : AttackName(row.attack));
    std::printf("| %s | %d | %d | %s | %s | %s |\n", name.c_str(), row.attackers,
                row.attackers == 0 ? 0 : row.addresses, p50.c_str(), p95.c_str(), commandLine.c_str());
    std::fflush(stdout);
  }

  if (spamRow) {
    std::printf(
        "\n| Unlock spam | Owner's unlock p50 | p95 | Owner's tries that met a failure | Refused (1301) | Other "
        "failures | Stranger's unlocks | Command-line phone's unlocks |\n|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    OwnerFailures failures;
    int triesFailed = 0;
    int strangerUnlocks = 0;
    std::vector<double> times;
    std::string commandLine;
    {
      UnlockSpam spam(strangerContext.get());
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the attack takes hold
      times = ownerUnlocks(&failures, Clock::duration::zero(), &triesFailed);
      commandLine = commandLineUnlocks(false);
      strangerUnlocks = spam.Unlocked();
    }
    // Unlocks not run count as failed tries too.
    triesFailed += unlocks - static_cast<int>(times.size()) - (static_cast<int>(times.size()) < unlocks ? 1 : 0);
    const auto [p50, p95] = ranks(std::move(times));
    std::printf(
        "| a paired stranger unlocks its own account as fast as it can, from %d addresses, %d sessions each | %s | %s "
        "| %d/%d | %d | %d | %d | %s |\n",
        UnlockSpam::kAddresses, UnlockSpam::kSessionsPerAddress, p50.c_str(), p95.c_str(), triesFailed, unlocks,
        failures.refused, failures.other, strangerUnlocks, commandLine.c_str());
    std::fflush(stdout);
  }

  if (bluetoothRow) {
    std::printf(
        "\n| Bluetooth | Owner's Bluetooth unlocks served | p50 | p95 | Bogus peer's connections | Command-line "
        "phone's unlocks |\n|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    const auto bluetoothUnlocks = [&] {
      std::vector<double> times;
      for (int i = 0; i < unlocks; ++i) {
        const std::optional<double> time = OwnerBluetoothUnlock(radio.Folder(), cap);
        if (!time) break;
        times.push_back(*time);
      }
      return times;
    };
    for (const bool attacked : {false, true}) {
      std::vector<double> times;
      int connections = 0;
      std::string commandLine;
      {
        std::optional<BogusBluetoothPeer> bogus;
        if (attacked) {
          bogus.emplace(radio.Folder(), attackerPem);
          std::this_thread::sleep_for(std::chrono::seconds(2));  // the attack takes hold
        }
        times = bluetoothUnlocks();
        commandLine = commandLineUnlocks(true);
        if (bogus) connections = bogus->Connections();
      }
      const std::size_t served = times.size();
      const auto [p50, p95] = ranks(std::move(times));
      std::printf(
          "| %s | %zu/%d | %s | %s | %d | %s |\n",
          attacked ? "a bogus peer: scan reply, one pairing request, then silent; again whenever dropped" : "none",
          served, unlocks, p50.c_str(), p95.c_str(), connections, commandLine.c_str());
      std::fflush(stdout);
    }
  }
  if (!accountRows) return 0;

  std::printf(
      "\n| Through the accounts | Owner's unlock p50 | p95 | Owner's tries refused | Stranger's failed logons | "
      "Command-line phone's unlocks |\n|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  {
    // The owner has logged on with this phone before the stranger comes.
    if (!OwnerUnlock(phoneContext.get(), cap)) std::fprintf(stderr, "the owner's first unlock failed\n");
    const std::uint64_t failedBefore = logonUi.FailedLogons();
    OwnerFailures failures;
    std::vector<double> times;
    std::string commandLine;
    {
      StrangerUnlocking stranger(strangerContext.get());
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the stranger's first logon fails
      // Spread out, so the stranger's waits end and it fails again while the owner unlocks.
      times = ownerUnlocks(&failures, std::chrono::seconds(3));
      commandLine = commandLineUnlocks(false);
    }
    const auto [p50, p95] = ranks(std::move(times));
    std::printf(
        "| a stranger's phone registers the owner's name with a wrong password and unlocks, again whenever "
        "a wait ends | %s | %s | %d | %llu | %s |\n",
        p50.c_str(), p95.c_str(), failures.refused,
        static_cast<unsigned long long>(logonUi.FailedLogons() - failedBefore), commandLine.c_str());
    std::fflush(stdout);
  }
  int registrationsRefused = 0;
  double guesses = 0;
  std::string commandLine;
  {
    // The command-line phone unlocks while the guesses go on; its hand-offs are no guesses.
    std::atomic<bool> commandLineDone{false};
    std::atomic<int> commandLineHandedOver{0};
    std::thread guessing([&] {
      guesses = GuessesPerSecond(strangerContext.get(), logonUi, std::chrono::seconds(5), commandLineDone,
                                 commandLineHandedOver, registrationsRefused);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the guessing takes hold
    commandLine = commandLineUnlocks(false, &commandLineHandedOver);
    commandLineDone = true;
    guessing.join();
  }
  std::printf(
      "\n| Guessing | Guesses handed to the tile per second | Registrations refused | Command-line phone's unlocks "
      "|\n|---|---|---|---|\n"
      "| \"alice\", U+0000 and a new number, each with a new password, for 5 s | %.1f | %d | %s |\n",
      guesses, registrationsRefused, commandLine.c_str());
  {
    int made = 0;
    int refused = 0;
    const auto start = Clock::now();
    RegistersUnderNewKeys(strangerContext.get(), std::chrono::seconds(5), made, refused);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Then the owner's phone registers under a key of its own that has no record yet.
    const std::int32_t owner = AccountCommand(phoneContext.get(), kOwnerUuid, INADDR_LOOPBACK,
                                              {{"compMngCommand", "3"},
                                               {"authKey", std::string(32, 'n')},
                                               {"newAccount", Utf16("CORP\\carol")},
                                               {"password", Utf16("pw")}},
                                              Clock::now() + std::chrono::seconds(5));
    std::printf(
        "\n| Records | Made by one paired phone under new keys | Its registers refused | Owner's register under a "
        "new key afterwards |\n|---|---|---|---|\n"
        "| a paired stranger registers under a new key each time, for %.1f s | %d | %d | errorCode %d |\n",
        seconds, made, refused, owner);
  }
  if (which != "all") return 0;
  return tavrin::measuring::PrintLogAndDiscoveryRows() ? 0 : 1;
}
