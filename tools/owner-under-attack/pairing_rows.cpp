#include "pairing_rows.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "phone-client/pc_connection.h"

namespace tavrin::measuring {

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::phone::PcConnection;
constexpr std::int32_t kNoReply = -999999;
constexpr std::int32_t kPairingRefused = 1102;
const tavrin::phone::MessageTrace kNoTrace;

// One pairing of uuid from sourceAddress: the reply's errorCode, or kNoReply.
std::int32_t PairFrom(std::uint32_t sourceAddress, const std::string& uuid, const std::string& pem) {
  PcConnection connection(5, kNoTrace);
  connection.SetDeadline(Clock::now() + std::chrono::seconds(5));
  std::string error;
  std::int32_t code = kNoReply;
  if (!connection.ConnectTcp("127.0.0.1", 4009, error, sourceAddress) ||
      !connection.Request({{"command", "1"}, {"uuid", uuid}, {"certificate", pem}}, error) ||
      !connection.ReplyErrorCode(code))
    return kNoReply;
  return code;
}

std::string NewUuid(unsigned who, unsigned serial) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "b00c%04x-0000-4000-8000-%012x", who & 0xFFFF, serial);
  return uuid;
}

}  // namespace

void PrintPairingRows(const std::string& attackerPem) {
  std::printf(
      "\n| Pairing flood | From addresses | A new phone's pairings refused (1102) | Paired |\n"
      "|---|---|---|---|\n");
  std::fflush(stdout);
  unsigned serial = 0;
  for (const int addresses : {1, 64}) {
    std::atomic<bool> running{true};
    std::vector<std::thread> flood;
    for (int i = 0; i < std::max(addresses, 4); ++i) {
      flood.emplace_back([&, i] {
        const std::uint32_t source = (127u << 24) + 2u + static_cast<std::uint32_t>(i % addresses);
        for (unsigned n = 0; running.load(); ++n) {
          if (PairFrom(source, NewUuid(static_cast<unsigned>(i) + 1, n + 0x100000u * static_cast<unsigned>(addresses)),
                       attackerPem) == kNoReply)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the flood takes hold
    // One new phone, trying again every 2.3 s until it is paired, 26 tries at most.
    int refused = 0;
    int tries = 0;
    bool paired = false;
    const std::string uuid = NewUuid(0, ++serial);
    while (tries < 26 && !paired) {
      ++tries;
      const std::int32_t code = PairFrom(INADDR_LOOPBACK, uuid, attackerPem);
      paired = code == 0;
      if (code == kPairingRefused) ++refused;
      if (!paired) std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    }
    running = false;
    for (std::thread& thread : flood) thread.join();
    std::printf("| a new uuid paired again and again | %d | %d of %d tries | %s |\n", addresses, refused, tries,
                paired ? "yes" : "no");
    std::fflush(stdout);
    // The next row starts with the minute's new pairings behind it.
    std::this_thread::sleep_for(std::chrono::seconds(61));
  }
}

}  // namespace tavrin::measuring
