// Unlock latency on loopback against its floor, measured interleaved in one run:
//  - the floor: a full TLS 1.2 handshake with mutual authentication (RSA-2048 on both sides, the
//    module's certificate, key and every TLS setting that costs CPU: ciphers, groups, signature
//    algorithms, its own order first, security level, options; the phone's certificate trusted) and
//    one small round trip, served by a bare TLS server of this tool;
//  - the unlock as a phone does it against the module's real servers: connect, '2' in the clear,
//    the handshake with the pinned certificates, '3'/'6', the reply.
// The phones: an RSA-2048 one offering only X25519, the same phone with the library's default offer
// (the machine's configuration may put P-384 first), and an ECDSA P-256 one with the default offer.
// Each unlock row is compared with the floor of the same offer, so both negotiate the same cipher
// and group. Each phone context lives for the whole run, as an app keeps its own.
// Each round runs every row once in a shuffled order, so load on the machine falls on all of them
// alike. Besides the latency it reports the servers' CPU per connection apart from the phone's, and
// in extra rounds the stand-in's own share of it (the work Windows itself would do: LSA, CNG, DPAPI).
//
//   unlock-latency [rounds] [seed]      (defaults 300 and 1; binds port 4009)
//   unlock-latency --syscalls [rounds]  (default 50: floor connections, then unlocks, between
//                                        markers that syscalls-per-unlock.sh finds in strace's log)
//   unlock-latency first-start [starts] (first_start.cpp)
//   unlock-latency unknown-key [rounds] [seed] (unknown_key.cpp)
//   unlock-latency store-calls [unlocks] [records] (store_calls.cpp)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/data_folders.h"
#include "certificates/key_password.h"
#include "certificates/pinned_certificate_cache.h"
#include "certificates/tls_identity.h"
#include "first_start.h"
#include "module-in-process/in_process_module.h"
#include "phone-client/pc_connection.h"
#include "phone-client/throwaway_identity.h"
#include "platform/posix/standin/own_work.h"
#include "platform/utf16le.h"
#include "platform/wide_text.h"
#include "provider/server_host.h"
#include "store/credential_store.h"
#include "store_calls.h"
#include "unknown_key.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::phone::PcConnection;
using tavrin::phone::RequestFields;
using tavrin::phone::ThrowawayIdentity;
template <typename T>
using SslPtr = tavrin::phone::OpenSslPtr<T>;

constexpr int kWarmUpRounds = 20;
// A pause before each connection, so that what the previous one left running on its server (the
// close, the hand-off's logon, on a worker of the module's) has finished and falls on no other
// row's time. Without it the floor, which nearly always follows a connection to the module, was
// measured up to a quarter slower than alone, and the ratios looked better than they are.
constexpr auto kSettle = std::chrono::milliseconds(2);

std::string Utf16(const std::string& ascii) { return tavrin::EncodeUtf16Le(tavrin::WidenAscii(ascii)); }

double Milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
}

// The module's server context settings (src/servers/tcp_server.cpp: MakeServerContext) with its
// certificate and key, and the phone's certificate required and trusted from a store built once.
SslPtr<SSL_CTX> FloorServerContext(const char* keyPassword, X509* phoneCertificate) {
  SslPtr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* c = context.get();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_security_level(c, 2);
  if (SSL_CTX_set_cipher_list(
          c, "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256") != 1 ||
      SSL_CTX_set1_groups_list(c, "X25519:P-256:P-384") != 1 ||
      SSL_CTX_set1_sigalgs_list(c,
                                "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:RSA+SHA256:RSA+SHA384:"
                                "RSA+SHA512:ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512") != 1) {
    return nullptr;
  }
  SSL_CTX_set_options(c, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
  SSL_CTX_set_mode(c, SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_read_ahead(c, 1);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_default_passwd_cb(c, tavrin::KeyPasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(c, const_cast<char*>(keyPassword));
  if (SSL_CTX_use_certificate_file(c, tavrin::ToUtf8(tavrin::CertificateFilePath()).c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(c, tavrin::ToUtf8(tavrin::PrivateKeyFilePath()).c_str(), SSL_FILETYPE_PEM) != 1) {
    return nullptr;
  }
  X509_STORE_add_cert(SSL_CTX_get_cert_store(c), phoneCertificate);
  SSL_CTX_add_client_CA(c, phoneCertificate);
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return context;
}

// The floor's server on an ephemeral loopback port: accept, handshake, read one small request,
// answer it, drop the connection without close_notify (as the module does).
class FloorServer {
 public:
  explicit FloorServer(SSL_CTX* context) : context_(context) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    ::listen(fd_, 1);
    thread_ = std::thread([this] {
      threadId = static_cast<long>(::syscall(SYS_gettid));
      while (running_) {
        const int connection = ::accept(fd_, nullptr, nullptr);
        if (connection < 0) continue;
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, connection);
        char bytes[64];
        const int got = SSL_accept(ssl) == 1 ? SSL_read(ssl, bytes, sizeof bytes) : 0;
        if (got > 0) SSL_write(ssl, bytes, got);
        SSL_free(ssl);
        ::close(connection);
      }
    });
  }
  ~FloorServer() {
    running_ = false;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port = 0;
  std::atomic<long> threadId{0};

 private:
  SSL_CTX* context_;
  int fd_ = -1;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The steps of one connection: the TCP connect, the clear '2' round trip (none for the floor), the
// handshake, the request and its reply; the CPU time of the phone's thread and of every other
// thread (the servers'), from the connection's start to the end of the settle pause after it, so
// that what the servers do after the reply (the close, the hand-off) is counted too.
struct Times {
  double total = 0, connect = 0, clearRequest = 0, handshake = 0, command = 0, phoneCpu = 0, serverCpu = 0;
};

double CpuMilliseconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The group the last handshake on a phone context negotiated ("X25519", "P-256", ...), recorded
// by the context's info callback; the phone's thread runs one handshake at a time.
std::string lastGroup = "none";

void RecordGroup(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  EVP_PKEY* key = nullptr;
  if (SSL_get_peer_tmp_key(const_cast<SSL*>(ssl), &key) != 1 || key == nullptr) return;
  char name[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, name, sizeof name, &length) == 1) {
    const int nid = OBJ_txt2nid(name);
    const char* nist = nid == NID_undef ? nullptr : EC_curve_nid2nist(nid);
    lastGroup = nist != nullptr ? nist : name;
  } else {
    lastGroup = EVP_PKEY_get0_type_name(key);
  }
  EVP_PKEY_free(key);
}

// One floor connection; false on any failure.
bool FloorOnce(std::uint16_t port, SSL_CTX* phoneContext, std::string& cipher, Times& times) {
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  const auto connected = Clock::now();
  SslPtr<SSL> ssl(SSL_new(phoneContext));
  SSL_set_fd(ssl.get(), fd);
  ok = ok && SSL_connect(ssl.get()) == 1;
  const auto raised = Clock::now();
  char bytes[16] = "unlock, please";
  ok = ok && SSL_write(ssl.get(), bytes, sizeof bytes) == sizeof bytes &&
       SSL_read(ssl.get(), bytes, sizeof bytes) == sizeof bytes;
  if (ok) cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl.get()));
  ssl.reset();
  ::close(fd);
  const auto end = Clock::now();
  times = {Milliseconds(start, end), Milliseconds(start, connected), 0, Milliseconds(connected, raised),
           Milliseconds(raised, end)};
  return ok;
}

// A paired phone with an account registered under its key.
struct Phone {
  const char* label;
  std::string uuid;
  std::string authKey;
  ThrowawayIdentity identity;
  SslPtr<SSL_CTX> context;
};

// Every step of a connection has ten seconds; the connections trace nothing.
constexpr int kStepSeconds = 10;
const tavrin::phone::MessageTrace kNoTrace;

// Connects to the module's TCP server, retried briefly while its thread comes up.
bool Connect(PcConnection& connection) {
  std::string error;
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (connection.ConnectTcp("127.0.0.1", 4009, error)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Sends a request and reads its reply; true when its errorCode is 0.
bool Succeeds(PcConnection& connection, const RequestFields& fields) {
  std::string error;
  std::int32_t code = -1;
  return connection.Request(fields, error) && connection.ReplyErrorCode(code) && code == 0;
}

bool StartTls(Phone& phone, PcConnection& connection) {
  std::string error;
  return connection.StartTls(phone.context.get(), nullptr, error);
}

bool Pair(Phone& phone) {
  PcConnection pairing(kStepSeconds, kNoTrace);
  return Connect(pairing) &&
         Succeeds(pairing, {{"command", "1"},
                            {"uuid", phone.uuid},
                            {"certificate", tavrin::phone::CertificatePem(phone.identity.certificate.get())}});
}

bool Register(Phone& phone) {
  PcConnection registering(kStepSeconds, kNoTrace);
  return Connect(registering) && Succeeds(registering, {{"command", "2"}, {"uuid", phone.uuid}}) &&
         StartTls(phone, registering) &&
         Succeeds(registering, {{"command", "3"},
                                {"compMngCommand", "3"},
                                {"authKey", phone.authKey},
                                {"newAccount", Utf16("CORP\\bob")},
                                {"password", Utf16("correct horse")}});
}

bool UnlockOnce(Phone& phone, SSL_CTX* context, std::string& cipher, Times& times) {
  const auto start = Clock::now();
  PcConnection connection(kStepSeconds, kNoTrace);
  if (!Connect(connection)) return false;
  const auto connected = Clock::now();
  if (!Succeeds(connection, {{"command", "2"}, {"uuid", phone.uuid}})) return false;
  const auto cleared = Clock::now();
  std::string error;
  if (!connection.StartTls(context, nullptr, error)) return false;
  const auto raised = Clock::now();
  const SslPtr<SSL_SESSION> session = connection.Session();
  cipher = session ? SSL_CIPHER_get_name(SSL_SESSION_get0_cipher(session.get())) : "none";
  if (!Succeeds(
          connection,
          {{"command", "3"}, {"compMngCommand", "6"}, {"authKey", phone.authKey}, {"account", Utf16("CORP\\bob")}})) {
    return false;
  }
  const auto end = Clock::now();
  times = {Milliseconds(start, end), Milliseconds(start, connected), Milliseconds(connected, cleared),
           Milliseconds(cleared, raised), Milliseconds(raised, end)};
  return true;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The phone's default offer of groups, or X25519 alone; the group each handshake got is recorded.
SslPtr<SSL_CTX> PhoneContext(const ThrowawayIdentity& identity, bool x25519Only) {
  SslPtr<SSL_CTX> context = tavrin::phone::ClientContext(identity);
  if (context && x25519Only && SSL_CTX_set1_groups_list(context.get(), "X25519") != 1) return nullptr;
  if (context) SSL_CTX_set_info_callback(context.get(), RecordGroup);
  return context;
}

// What one row runs: a floor connection, or an unlock of a phone; with the phone's context (its
// offer) and the row whose floor it is compared with.
struct Row {
  const char* label;
  Phone* phone;  // null: the floor
  SSL_CTX* context;
  std::size_t floorRow;
  std::vector<Times> times;
  std::vector<double> ownWork;  // the stand-in's CPU per connection, ms, from the timed rounds
  std::string cipher;
  std::string group;
};

bool RunOnce(Row& row, const FloorServer& floor, Times& times) {
  const double phoneBefore = CpuMilliseconds(CLOCK_THREAD_CPUTIME_ID);
  const double processBefore = CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
  const bool ok = row.phone == nullptr ? FloorOnce(floor.port, row.context, row.cipher, times)
                                       : UnlockOnce(*row.phone, row.context, row.cipher, times);
  row.group = lastGroup;
  std::this_thread::sleep_for(kSettle);
  const double phone = CpuMilliseconds(CLOCK_THREAD_CPUTIME_ID) - phoneBefore;
  const double process = CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
  times.phoneCpu = phone;
  times.serverCpu = process - phone;
  return ok;
}

// Writes a marker into strace's log (a write to no descriptor, which fails at once).
void Marker(const std::string& text) {
  [[maybe_unused]] const long ignored = ::syscall(SYS_write, -1, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "first-start")
    return tavrin::measuring::FirstStartLatency(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "unknown-key")
    return tavrin::measuring::UnknownKeyLatency(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "store-calls")
    return tavrin::measuring::StoreCallsOfUnlocks(argc - 1, argv + 1);
  const std::string loadBefore = LoadAverage();
  const bool countingCalls = argc > 1 && std::string(argv[1]) == "--syscalls";
  const int firstNumber = countingCalls ? 2 : 1;
  const int rounds = argc > firstNumber ? std::max(1, std::atoi(argv[firstNumber])) : (countingCalls ? 50 : 300);
  const unsigned seed =
      argc > firstNumber + 1 ? static_cast<unsigned>(std::strtoul(argv[firstNumber + 1], nullptr, 10)) : 1U;
  ::signal(SIGPIPE, SIG_IGN);  // a server that closed must fail a write, not end the run
  // Both phones unlock back to back.
  tavrin::measuring::InProcessModule module(
      "0f8fad5b-d9cb-469f-a165-70867728950e,7c9e6679-7425-40de-944b-e07fc1f90ae7");
  if (!module.Ready()) return 1;

  Phone rsa{"unlock, RSA-2048 phone", "0f8fad5b-d9cb-469f-a165-70867728950e", std::string(32, 'r'),
            ThrowawayIdentity(EVP_RSA_gen(2048), "phone"), nullptr};
  Phone ecdsa{"unlock, ECDSA P-256 phone", "7c9e6679-7425-40de-944b-e07fc1f90ae7", std::string(32, 'e'),
              ThrowawayIdentity(EVP_EC_gen("P-256"), "phone"), nullptr};
  for (Phone* phone : {&rsa, &ecdsa}) {
    phone->context = PhoneContext(phone->identity, false);
    if (!phone->context || !Pair(*phone) || !Register(*phone)) {
      std::fprintf(stderr, "pairing or registering the %s failed\n", phone->label);
      return 1;
    }
  }
  const SslPtr<SSL_CTX> rsaX25519 = PhoneContext(rsa.identity, true);
  if (!rsaX25519) return 1;

  // An unlock comes long after its phone paired: the server trusts its parsed pinned certificate
  // only once the file has stood unchanged for a while, and reads the file until then.
  std::this_thread::sleep_for(tavrin::PinnedCertificateCache::kDefaultSettle);

  const auto password = tavrin::ReadKeyPassword();
  SslPtr<SSL_CTX> floorContext = FloorServerContext(password.get(), rsa.identity.certificate.get());
  if (!floorContext) {
    std::fprintf(stderr, "the floor's server context failed\n");
    return 1;
  }
  FloorServer floor(floorContext.get());

  std::array<Row, 5> rows{
      Row{"floor, phone offering X25519", nullptr, rsaX25519.get(), 0, {}, {}, {}, {}},
      Row{"unlock, RSA-2048 phone offering X25519", &rsa, rsaX25519.get(), 0, {}, {}, {}, {}},
      Row{"floor, phone's default offer", nullptr, rsa.context.get(), 2, {}, {}, {}, {}},
      Row{"unlock, RSA-2048 phone, default offer", &rsa, rsa.context.get(), 2, {}, {}, {}, {}},
      Row{"unlock, ECDSA P-256 phone, default offer", &ecdsa, ecdsa.context.get(), 2, {}, {}, {}, {}}};

  if (countingCalls) {
    // Warm both servers up, then one stretch of floor connections and one of unlocks, each between
    // markers; the floor's marker names its server's thread.
    for (int i = 0; i < kWarmUpRounds; ++i) {
      Times times;
      if (!RunOnce(rows[0], floor, times) || !RunOnce(rows[1], floor, times)) return 1;
    }
    for (const std::size_t index : {std::size_t{0}, std::size_t{1}}) {
      Marker("begin " + std::string(index == 0 ? "floor" : "unlock") + " " + std::to_string(rounds) + " " +
             std::to_string(floor.threadId.load()));
      for (int i = 0; i < rounds; ++i) {
        Times times;
        if (!RunOnce(rows[index], floor, times)) return 1;
      }
      Marker("end");
    }
    std::printf("%d floor connections and %d unlocks (%s, %s), between markers\n", rounds, rounds,
                rows[1].cipher.c_str(), rows[1].group.c_str());
    return 0;
  }

  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 shuffle(seed);
  // The stand-in's own share is timed in rounds of their own after the others, since its timer's
  // clock reads are system calls of their own.
  const int ownWorkRounds = std::max(20, rounds / 5);
  for (int round = 0; round < kWarmUpRounds + rounds + ownWorkRounds; ++round) {
    const bool timingOwnWork = round >= kWarmUpRounds + rounds;
    tavrin::standin::TimeOwnWork(timingOwnWork);
    std::shuffle(order.begin(), order.end(), shuffle);
    for (const std::size_t index : order) {
      Row& row = rows[index];
      Times times;
      const std::uint64_t ownBefore = tavrin::standin::OwnWorkNanoseconds();
      if (!RunOnce(row, floor, times)) {
        std::fprintf(stderr, "%s, round %d failed\n", row.label, round);
        return 1;
      }
      if (timingOwnWork) {
        row.ownWork.push_back(static_cast<double>(tavrin::standin::OwnWorkNanoseconds() - ownBefore) / 1e6);
      } else if (round >= kWarmUpRounds) {
        row.times.push_back(times);
      }
    }
  }
  tavrin::standin::TimeOwnWork(false);

  const auto percentile = [](const Row& row, double Times::*step, double fraction) {
    std::vector<double> values;
    for (const Times& t : row.times) values.push_back(t.*step);
    return Percentile(values, fraction);
  };
  std::printf(
      "%d rounds (after %d warm-up rounds), shuffled with seed %u; load average before: %s, after: %s; %u CPUs\n\n",
      rounds, kWarmUpRounds, seed, loadBefore.c_str(), LoadAverage().c_str(), std::thread::hardware_concurrency());
  std::printf("%-42s %7s %7s %9s %9s %9s %7s %8s  %s\n", "", "p50 ms", "p95 ms", "p50/floor", "p95/floor", "server ms",
              "/floor", "stand-in", "cipher, group");
  for (const Row& row : rows) {
    const Row& base = rows[row.floorRow];
    const double p50 = percentile(row, &Times::total, 0.50), p95 = percentile(row, &Times::total, 0.95);
    const double server = percentile(row, &Times::serverCpu, 0.50);
    std::printf("%-42s %7.3f %7.3f %9.2f %9.2f %9.3f %7.2f %8.3f  %s, %s\n", row.label, p50, p95,
                p50 / percentile(base, &Times::total, 0.50), p95 / percentile(base, &Times::total, 0.95), server,
                server / percentile(base, &Times::serverCpu, 0.50), Percentile(row.ownWork, 0.50), row.cipher.c_str(),
                row.group.c_str());
  }
  std::printf(
      "\nserver ms: p50 of the CPU of every thread but the phone's per connection, the settle pause after\n"
      "it included (the stand-in's own work too); stand-in: p50 of the stand-in's own CPU per\n"
      "connection, in %d rounds of its own\n",
      ownWorkRounds);
  std::printf("\nsteps, p50 ms                   ");
  for (std::size_t i = 0; i < rows.size(); ++i) std::printf("  row %zu", i + 1);
  std::printf("\n");
  const std::pair<const char*, double Times::*> steps[] = {{"TCP connect", &Times::connect},
                                                           {"'2' in the clear and its reply", &Times::clearRequest},
                                                           {"TLS handshake", &Times::handshake},
                                                           {"request and reply under TLS", &Times::command},
                                                           {"CPU, the phone's thread", &Times::phoneCpu},
                                                           {"CPU, every other thread", &Times::serverCpu}};
  for (const auto& [name, step] : steps) {
    std::printf("  %-30s", name);
    for (const Row& row : rows) std::printf(" %6.3f", percentile(row, step, 0.5));
    std::printf("\n");
  }
  return 0;
}
