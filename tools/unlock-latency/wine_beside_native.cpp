// Unlocks against several running hosts in one run, interleaved: each host is a LogonUI stand-in
// with the module (the native one with the .so, the Windows one with the DLL under Wine), each in
// a network namespace of its own, since every one of them binds port 4009. A connection's socket is
// made in its host's namespace (this thread enters it, from /proc/PID/ns/net, before socket()).
// The phones are the measuring tools' PcConnection with RSA-2048 identities, each paired and
// registered on every host, offering in turn P-384 only, X25519 only and OpenSSL's default groups.
// The module bounds each phone's unlocks (a burst, then one every few seconds) and its new pairings
// per minute, in all and per source address: kPhones phones, each from its own loopback address,
// take turns, and an unlock waits until its phone has a try left, as the module counts them.
//
//   wine-beside-native ROUNDS SEED LABEL=PID [LABEL=PID...]
//
// The first host is the one the others' ratios are taken against. "unlocking" is printed (and
// flushed) once every host is paired and registered and the first unlock is due, so a caller may
// count what the hosts do from there on.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "certificates/pinned_certificate_cache.h"
#include "phone-client/pc_connection.h"
#include "phone-client/throwaway_identity.h"
#include "platform/utf16le.h"
#include "platform/wide_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::phone::PcConnection;
using tavrin::phone::RequestFields;
template <typename T>
using SslPtr = tavrin::phone::OpenSslPtr<T>;

constexpr int kWarmUpRounds = 10;
// A pause before each connection, so what the previous one left running (the close, the tile's
// logon on the host's LogonUI thread) falls on no other row's time.
constexpr auto kSettle = std::chrono::milliseconds(5);
// An unlock is refused (1301) while the previous one's logon is not yet reported: tried again.
constexpr int kRefusedUnlockTries = 200;
constexpr auto kRefusedUnlockPause = std::chrono::milliseconds(5);
constexpr int kStepSeconds = 10;
const tavrin::phone::MessageTrace kNoTrace;
// Within the module's new pairings per minute; their unlocks' bound (PhoneRateLimits::unlocks).
constexpr int kPhones = 10;
constexpr double kUnlockBurst = 10;
constexpr auto kUnlockInterval = std::chrono::seconds(6);
// Beyond the module's own count of a try regained, for the two clocks' small difference.
constexpr auto kRegainMargin = std::chrono::milliseconds(100);

std::string Utf16(const std::string& ascii) { return tavrin::EncodeUtf16Le(tavrin::WidenAscii(ascii)); }

double Milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
}

// One paired phone: its uuid, key, loopback address and a TLS context per offer.
struct Phone {
  std::string uuid;
  std::string authKey;
  std::uint32_t address = 0;
  tavrin::phone::ThrowawayIdentity identity;
  std::vector<SslPtr<SSL_CTX>> contexts;
};

// What a phone offers for the key exchange; null: OpenSSL's default list.
struct Offer {
  const char* label;
  const char* groups;
};

// A phone's unlock tries on one host, counted as the module counts them.
struct Tries {
  double left = kUnlockBurst;
  Clock::time_point at{};
  bool used = false;
};

struct Host {
  std::string label;
  int network = -1;  // the host's network namespace, open
  std::vector<Tries> tries;
  std::size_t next = 0;  // the phone whose turn it is
};

// Waits until the host's next phone has an unlock try left, and takes it; the phone's index.
std::size_t TakeTurn(Host& host) {
  const std::size_t phone = host.next;
  host.next = (host.next + 1) % host.tries.size();
  Tries& tries = host.tries[phone];
  const auto regain = [&](Clock::time_point now) {
    if (!tries.used) return;
    tries.left = std::min(kUnlockBurst, tries.left + std::chrono::duration<double>(now - tries.at) /
                                                         std::chrono::duration<double>(kUnlockInterval));
    tries.at = now;
  };
  regain(Clock::now());
  if (tries.left < 1) {
    const auto wait = std::chrono::duration_cast<Clock::duration>((1 - tries.left) * kUnlockInterval) + kRegainMargin;
    std::this_thread::sleep_for(wait);
    regain(Clock::now());
  }
  tries.left -= 1;
  tries.at = Clock::now();
  tries.used = true;
  return phone;
}

struct Times {
  double total = 0, connect = 0, clearRequest = 0, handshake = 0, command = 0;
};

bool Enter(const Host& host) { return ::setns(host.network, CLONE_NEWNET) == 0; }

// Connects to the host's TCP server from the phone's address, retried briefly in case its thread
// is still coming up.
bool Connect(const Host& host, const Phone& phone, PcConnection& connection) {
  if (!Enter(host)) return false;
  std::string error;
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (connection.ConnectTcp("127.0.0.1", 4009, error, phone.address)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Sends a request and reads its reply's errorCode (-1 without one).
std::int32_t Answer(PcConnection& connection, const RequestFields& fields) {
  std::string error;
  std::int32_t code = -1;
  if (!connection.Request(fields, error) || !connection.ReplyErrorCode(code)) return -1;
  return code;
}

bool StartTls(SSL_CTX* context, PcConnection& connection) {
  std::string error;
  return connection.StartTls(context, nullptr, error);
}

bool PairAndRegister(const Host& host, const Phone& phone) {
  PcConnection pairing(kStepSeconds, kNoTrace);
  if (!Connect(host, phone, pairing) ||
      Answer(pairing, {{"command", "1"},
                       {"uuid", phone.uuid},
                       {"certificate", tavrin::phone::CertificatePem(phone.identity.certificate.get())}}) != 0) {
    return false;
  }
  PcConnection registering(kStepSeconds, kNoTrace);
  return Connect(host, phone, registering) && Answer(registering, {{"command", "2"}, {"uuid", phone.uuid}}) == 0 &&
         StartTls(phone.contexts[0].get(), registering) &&
         Answer(registering, {{"command", "3"},
                              {"compMngCommand", "3"},
                              {"authKey", phone.authKey},
                              {"newAccount", Utf16("CORP\\bob")},
                              {"password", Utf16("correct horse")}}) == 0;
}

// One unlock; its reply's errorCode, 0 when it succeeded (times set then), -1 on a failure.
std::int32_t UnlockOnce(const Host& host, const Phone& phone, std::size_t offer, std::string& cipher, Times& times) {
  const auto start = Clock::now();
  PcConnection connection(kStepSeconds, kNoTrace);
  if (!Connect(host, phone, connection)) return -1;
  const auto connected = Clock::now();
  if (Answer(connection, {{"command", "2"}, {"uuid", phone.uuid}}) != 0) return -1;
  const auto cleared = Clock::now();
  if (!StartTls(phone.contexts[offer].get(), connection)) return -1;
  const auto raised = Clock::now();
  const SslPtr<SSL_SESSION> session = connection.Session();
  cipher = session ? SSL_CIPHER_get_name(SSL_SESSION_get0_cipher(session.get())) : "none";
  const std::int32_t code =
      Answer(connection,
             {{"command", "3"}, {"compMngCommand", "6"}, {"authKey", phone.authKey}, {"account", Utf16("CORP\\bob")}});
  const auto end = Clock::now();
  times = {Milliseconds(start, end), Milliseconds(start, connected), Milliseconds(connected, cleared),
           Milliseconds(cleared, raised), Milliseconds(raised, end)};
  return code;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Row {
  std::size_t host = 0, offer = 0;
  std::vector<Times> times;
  std::string cipher;
  int refused = 0;
};

double RowPercentile(const Row& row, double Times::*step, double fraction) {
  std::vector<double> values;
  for (const Times& t : row.times) values.push_back(t.*step);
  return Percentile(values, fraction);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: wine-beside-native ROUNDS SEED LABEL=PID [LABEL=PID...]\n");
    return 2;
  }
  const std::string loadBefore = LoadAverage();
  const int rounds = std::max(1, std::atoi(argv[1]));
  const auto seed = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  ::signal(SIGPIPE, SIG_IGN);  // a server that closed must fail a write, not end the run
  std::vector<Host> hosts;
  for (int i = 3; i < argc; ++i) {
    const std::string spec = argv[i];
    const auto equals = spec.find('=');
    if (equals == std::string::npos) return 2;
    Host host{spec.substr(0, equals), -1, std::vector<Tries>(kPhones), 0};
    host.network = ::open(("/proc/" + spec.substr(equals + 1) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (host.network < 0) {
      std::fprintf(stderr, "cannot open the network namespace of %s\n", spec.c_str());
      return 1;
    }
    hosts.push_back(host);
  }

  const std::vector<Offer> offers{{"P-384 only", "P-384"}, {"X25519 only", "X25519"}, {"default groups", nullptr}};
  std::vector<Phone> phones;
  for (int i = 0; i < kPhones; ++i) {
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "0f8fad5b-d9cb-469f-a165-%012d", i);
    phones.push_back({uuid,
                      std::string(32, static_cast<char>('a' + i)),
                      0x7F000101u + static_cast<std::uint32_t>(i),
                      tavrin::phone::ThrowawayIdentity(EVP_RSA_gen(2048), "phone"),
                      {}});
    for (const Offer& offer : offers) {
      phones.back().contexts.push_back(tavrin::phone::ClientContext(phones.back().identity));
      if (offer.groups != nullptr && SSL_CTX_set1_groups_list(phones.back().contexts.back().get(), offer.groups) != 1)
        return 1;
    }
  }
  for (const Host& host : hosts) {
    for (const Phone& phone : phones) {
      if (!PairAndRegister(host, phone)) {
        std::fprintf(stderr, "pairing or registering on %s failed\n", host.label.c_str());
        return 1;
      }
    }
  }
  // The server trusts its parsed pinned certificate only once the file has stood unchanged a while.
  std::this_thread::sleep_for(tavrin::PinnedCertificateCache::kDefaultSettle);
  std::printf("unlocking\n");
  std::fflush(stdout);

  std::vector<Row> rows;
  for (std::size_t h = 0; h < hosts.size(); ++h) {
    for (std::size_t o = 0; o < offers.size(); ++o) rows.push_back(Row{h, o, {}, {}, 0});
  }
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 shuffle(seed);
  int connections = 0;
  for (int round = 0; round < kWarmUpRounds + rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (const std::size_t index : order) {
      Row& row = rows[index];
      Host& host = hosts[row.host];
      const Phone& phone = phones[TakeTurn(host)];
      Times times;
      std::int32_t code = 1301;
      for (int attempt = 0; attempt < kRefusedUnlockTries && code == 1301; ++attempt) {
        std::this_thread::sleep_for(attempt == 0 ? kSettle : kRefusedUnlockPause);
        code = UnlockOnce(host, phone, row.offer, row.cipher, times);
        ++connections;
        if (code == 1301 && round >= kWarmUpRounds) ++row.refused;
      }
      if (code != 0) {
        std::fprintf(stderr, "%s, %s, round %d failed (%d)\n", hosts[row.host].label.c_str(), offers[row.offer].label,
                     round, code);
        return 1;
      }
      if (round >= kWarmUpRounds) row.times.push_back(times);
    }
  }

  std::printf(
      "%d rounds (after %d warm-up rounds), shuffled with seed %u; load average before: %s, after: %s; %u CPUs\n\n",
      rounds, kWarmUpRounds, seed, loadBefore.c_str(), LoadAverage().c_str(), std::thread::hardware_concurrency());
  std::printf("%-10s %-16s %8s %8s %9s %9s %8s  %s\n", "host", "phone offers", "p50 ms", "p95 ms", "p50 ratio",
              "p95 ratio", "refused", "cipher");
  for (const Row& row : rows) {
    const Row& base = rows[row.offer];  // the first host's row of the same offer
    const double p50 = RowPercentile(row, &Times::total, 0.5), p95 = RowPercentile(row, &Times::total, 0.95);
    std::printf("%-10s %-16s %8.3f %8.3f %9.2f %9.2f %8d  %s\n", hosts[row.host].label.c_str(), offers[row.offer].label,
                p50, p95, p50 / RowPercentile(base, &Times::total, 0.5), p95 / RowPercentile(base, &Times::total, 0.95),
                row.refused, row.cipher.c_str());
  }
  std::printf("connections: %d\n", connections);
  std::printf("\nsteps, p50 ms (P-384 only)");
  for (const Host& host : hosts) std::printf(" %10s", host.label.c_str());
  std::printf("\n");
  const std::pair<const char*, double Times::*> steps[] = {{"TCP connect", &Times::connect},
                                                           {"'2' in the clear and its reply", &Times::clearRequest},
                                                           {"TLS handshake", &Times::handshake},
                                                           {"request and reply under TLS", &Times::command}};
  for (const auto& [name, step] : steps) {
    std::printf("  %-32s", name);
    for (std::size_t h = 0; h < hosts.size(); ++h)
      std::printf(" %10.3f", RowPercentile(rows[h * offers.size()], step, 0.5));
    std::printf("\n");
  }
  return 0;
}
