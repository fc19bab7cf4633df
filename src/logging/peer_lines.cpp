#include "logging/peer_lines.h"

#include <new>
#include <utility>
#include <vector>

namespace tavrin {

PeerLines::PeerLines(Logger logger, PeerLineFolding folding, PeerLineClock clock)
    : logger_(std::move(logger)), folding_(folding), clock_(std::move(clock)) {}

PeerLines::~PeerLines() {
  try {
    std::vector<std::string> lines;
    {
      MutexLock guard(lock_);
      while (!started_.empty()) FoldOldest(lines);
    }
    for (const std::string& line : lines) logger_.Log(line);
  } catch (const std::bad_alloc&) {
    // The counts still pending are lost.
  }
}

void PeerLines::FoldOldest(std::vector<std::string>& lines) {
  if (started_.empty()) return;
  const std::string peer = std::move(started_.front().second);
  started_.pop_front();
  const auto found = folded_.find(peer);
  if (found == folded_.end()) return;
  const std::uint64_t more = found->second;
  folded_.erase(found);
  if (more == 0) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(folding_.interval).count();
  lines.push_back(folding_.prefix + peer + " (" + std::to_string(more) + " more " + folding_.counted +
                  (more == 1 ? "" : "s") + " within " + std::to_string(seconds) + " s)");
}

void PeerLines::Connected(const std::string& peer) {
  if (peer.empty()) return;
  try {
    // The lines are written after the lock is released: the workers accept while another logs.
    std::vector<std::string> lines;
    {
      MutexLock guard(lock_);
      const TimePoint now = Now();
      while (!started_.empty() && now - started_.front().first >= folding_.interval) FoldOldest(lines);
      const auto found = folded_.find(peer);
      if (found != folded_.end()) {
        ++found->second;
      } else {
        while (!started_.empty() && started_.size() >= folding_.peersKept) FoldOldest(lines);
        if (folding_.peersKept > 0) {
          folded_.emplace(peer, 0);
          started_.emplace_back(now, peer);
        }
        lines.push_back(folding_.prefix + peer);
      }
    }
    for (const std::string& line : lines) logger_.Log(line);
  } catch (const std::bad_alloc&) {
    // The lines are lost, as lines that cannot be written are.
  }
}

}  // namespace tavrin
