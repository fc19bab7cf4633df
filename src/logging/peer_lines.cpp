#include "logging/peer_lines.h"

#include <new>
#include <utility>

namespace tavrin {

PeerLines::PeerLines(Logger logger, PeerLineFolding folding, PeerLineClock clock)
    : logger_(std::move(logger)), folding_(folding), clock_(std::move(clock)) {}

PeerLines::~PeerLines() {
  try {
    MutexLock guard(lock_);
    while (!started_.empty()) FoldOldest();
  } catch (const std::bad_alloc&) {
    // The counts still pending are lost.
  }
}

void PeerLines::FoldOldest() {
  if (started_.empty()) return;
  const std::string peer = std::move(started_.front().second);
  started_.pop_front();
  const auto found = folded_.find(peer);
  if (found == folded_.end()) return;
  const std::uint64_t more = found->second;
  folded_.erase(found);
  if (more == 0) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(folding_.interval).count();
  logger_.Log(kPeerLinePrefix + peer + " (" + std::to_string(more) +
              (more == 1 ? " more connection" : " more connections") + " within " + std::to_string(seconds) + " s)");
}

void PeerLines::Connected(const std::string& peer) {
  if (peer.empty()) return;
  try {
    MutexLock guard(lock_);
    const TimePoint now = Now();
    while (!started_.empty() && now - started_.front().first >= folding_.interval) FoldOldest();
    const auto found = folded_.find(peer);
    if (found != folded_.end()) {
      ++found->second;
      return;
    }
    while (!started_.empty() && started_.size() >= folding_.peersKept) FoldOldest();
    if (folding_.peersKept > 0) {
      folded_.emplace(peer, 0);
      started_.emplace_back(now, peer);
    }
    logger_.Log(kPeerLinePrefix + peer);
  } catch (const std::bad_alloc&) {
    // The line is lost, as one that cannot be written is.
  }
}

}  // namespace tavrin
