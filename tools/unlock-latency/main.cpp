// Unlock latency on loopback against its floor, measured interleaved in one run:
//  - the floor: a full TLS 1.2 handshake with mutual authentication (RSA-2048 on both sides, the
//    module's certificate, key, ciphers and options, the phone's certificate trusted) and one small
//    round trip, served by a bare TLS server of this tool;
//  - the unlock as a phone does it against the module's real servers: connect, '2' in the clear,
//    the handshake with the pinned certificates, '3'/'6', the reply; once with an RSA-2048 phone
//    and once with an ECDSA P-256 one. Each phone keeps one TLS context for the whole run, as an app
//    keeps its own.
// Each round runs the three in a shuffled order, so load on the machine falls on all of them alike.
//
//   unlock-latency [rounds] [seed]      (defaults 300 and 1; binds port 4009)
//   unlock-latency unknown-key [rounds] [seed] (unknown_key.cpp)
//   unlock-latency store-calls [unlocks] [records] (store_calls.cpp)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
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
#include "module-in-process/in_process_module.h"
#include "phone-client/pc_connection.h"
#include "phone-client/throwaway_identity.h"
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

// The module's server context settings (src/servers/tcp_server.cpp) with its certificate and key,
// and the phone's certificate required and trusted from a store built once.
SslPtr<SSL_CTX> FloorServerContext(const char* keyPassword, X509* phoneCertificate) {
  SslPtr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* c = context.get();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(c, "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256");
  SSL_CTX_set_mode(c, SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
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

 private:
  SSL_CTX* context_;
  int fd_ = -1;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The steps of one connection: the TCP connect, the clear '2' round trip (none for the floor), the
// handshake, the request and its reply; and the CPU time the whole process (the phone's thread and
// the servers') spent from its start to its end.
struct Times {
  double total = 0, connect = 0, clearRequest = 0, handshake = 0, command = 0, cpu = 0;
};

// The process's CPU time: every thread, the phone's and the servers', in user and kernel mode.
double ProcessCpuMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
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

bool UnlockOnce(Phone& phone, std::string& cipher, Times& times) {
  const auto start = Clock::now();
  PcConnection connection(kStepSeconds, kNoTrace);
  if (!Connect(connection)) return false;
  const auto connected = Clock::now();
  if (!Succeeds(connection, {{"command", "2"}, {"uuid", phone.uuid}})) return false;
  const auto cleared = Clock::now();
  if (!StartTls(phone, connection)) return false;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "unknown-key")
    return tavrin::measuring::UnknownKeyLatency(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "store-calls")
    return tavrin::measuring::StoreCallsOfUnlocks(argc - 1, argv + 1);
  const std::string loadBefore = LoadAverage();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1U;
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
    phone->context = tavrin::phone::ClientContext(phone->identity);
    if (!Pair(*phone) || !Register(*phone)) {
      std::fprintf(stderr, "pairing or registering the %s failed\n", phone->label);
      return 1;
    }
  }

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

  struct Row {
    const char* label;
    std::vector<Times> times;
    std::string cipher;
  };
  std::array<Row, 3> rows{Row{"floor: mutual TLS 1.2 (RSA-2048) + round trip", {}, {}}, Row{rsa.label, {}, {}},
                          Row{ecdsa.label, {}, {}}};
  std::array<int, 3> order{0, 1, 2};
  std::mt19937 shuffle(seed);
  for (int round = 0; round < kWarmUpRounds + rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (const int kind : order) {
      Row& row = rows[static_cast<std::size_t>(kind)];
      std::this_thread::sleep_for(kSettle);
      Times times;
      const double cpuBefore = ProcessCpuMilliseconds();
      const bool ok = kind == 0 ? FloorOnce(floor.port, rsa.context.get(), row.cipher, times)
                                : UnlockOnce(kind == 1 ? rsa : ecdsa, row.cipher, times);
      if (!ok) {
        std::fprintf(stderr, "%s, round %d failed\n", row.label, round);
        return 1;
      }
      times.cpu = ProcessCpuMilliseconds() - cpuBefore;
      if (round >= kWarmUpRounds) row.times.push_back(times);
    }
  }

  const auto percentile = [](const Row& row, double Times::*step, double fraction) {
    std::vector<double> values;
    for (const Times& t : row.times) values.push_back(t.*step);
    return Percentile(values, fraction);
  };
  std::printf("%d rounds (after %d warm-up rounds), shuffled with seed %u; load average before: %s; %u CPUs\n\n",
              rounds, kWarmUpRounds, seed, loadBefore.c_str(), std::thread::hardware_concurrency());
  std::printf("%-46s %8s %8s %10s %10s  %s\n", "", "p50 ms", "p95 ms", "p50/floor", "p95/floor", "cipher");
  const double floor50 = percentile(rows[0], &Times::total, 0.50);
  const double floor95 = percentile(rows[0], &Times::total, 0.95);
  for (const Row& row : rows) {
    const double p50 = percentile(row, &Times::total, 0.50), p95 = percentile(row, &Times::total, 0.95);
    std::printf("%-46s %8.3f %8.3f %10.2f %10.2f  %s\n", row.label, p50, p95, p50 / floor50, p95 / floor95,
                row.cipher.c_str());
  }
  std::printf("\nsteps, p50 ms                    floor    RSA-2048  P-256\n");
  const std::pair<const char*, double Times::*> steps[] = {{"TCP connect", &Times::connect},
                                                           {"'2' in the clear and its reply", &Times::clearRequest},
                                                           {"TLS handshake", &Times::handshake},
                                                           {"request and reply under TLS", &Times::command},
                                                           {"CPU time, all threads", &Times::cpu}};
  for (const auto& [name, step] : steps) {
    std::printf("  %-30s %8.3f %8.3f %8.3f\n", name, percentile(rows[0], step, 0.5), percentile(rows[1], step, 0.5),
                percentile(rows[2], step, 0.5));
  }
  return 0;
}
