#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "logging/logger.h"

namespace tavrin {

// The line a served peer gets, followed by its IP text.
inline constexpr char kPeerLinePrefix[] = "Recevied data from: ";

// A peer that connects again and again writes one line per interval, not one per connection: a
// flood of connections would otherwise fill the day's log with the same line. Only so many peers
// are remembered; one that gives way writes its count early.
inline constexpr std::chrono::seconds kPeerLineInterval{60};
inline constexpr std::size_t kPeerLinePeersKept = 1024;

// What is folded: the lines' prefix before the peer, and the word (singular) for what is counted.
struct PeerLineFolding {
  std::chrono::steady_clock::duration interval = kPeerLineInterval;
  std::size_t peersKept = kPeerLinePeersKept;
  const char* prefix = kPeerLinePrefix;
  const char* counted = "connection";
};

// Monotonic time as the intervals are counted; tests give a clock they move by hand.
using PeerLineClock = std::function<std::chrono::steady_clock::time_point()>;

// The connection lines of one server, folded per peer: a peer's first connection of an interval is
// logged as "Recevied data from: <peer>", and the others of that interval are counted into one line
// "Recevied data from: <peer> (<n> more connections within <interval> s)" (another prefix and word
// when the folding says so, as for refused peers), written once the interval is
// over (at the next connection from any peer, or when the lines are destroyed) or the peer gives
// way to another. Server threads call it at once; the lines are logged outside its lock.
class PeerLines {
 public:
  explicit PeerLines(Logger logger, PeerLineFolding folding = {}, PeerLineClock clock = {});
  ~PeerLines();
  PeerLines(const PeerLines&) = delete;
  PeerLines& operator=(const PeerLines&) = delete;

  // A connection from peer (its IP text); nothing for an empty text.
  void Connected(const std::string& peer);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  TimePoint Now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  // Adds the count line of the oldest remembered peer, if any, to lines and forgets the peer.
  void FoldOldest(std::vector<std::string>& lines) TAVRIN_REQUIRES(lock_);

  const Logger logger_;
  const PeerLineFolding folding_;
  const PeerLineClock clock_;
  Mutex lock_;
  // The remembered peers and their connections after the first, in this interval.
  std::unordered_map<std::string, std::uint64_t> folded_ TAVRIN_GUARDED_BY(lock_);
  // The same peers by the start of their intervals, oldest first.
  std::deque<std::pair<TimePoint, std::string>> started_ TAVRIN_GUARDED_BY(lock_);
};

}  // namespace tavrin
