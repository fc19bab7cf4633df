#include "servers/waiting_stage.h"

#include <algorithm>
#include <utility>

namespace tavrin {

namespace {

// The poll wakes by itself this often, so a stop whose interrupt the poll did not see (a listener
// closed under WSAPoll) is still found.
constexpr int kPollBackstopMilliseconds = 250;

}  // namespace

WaitingStage::~WaitingStage() {
  CloseAll();
  if (wakeUp_ != kInvalidSocket) SocketClose(wakeUp_);
  if (recall_ != kInvalidSocket) SocketClose(recall_);
}

bool WaitingStage::Open() noexcept {
  if (wakeUp_ == kInvalidSocket) wakeUp_ = OpenWakeUpSocket();
  // Without it workers never linger: every flight goes back to the stage, as it always may.
  if (recall_ == kInvalidSocket && lingerMilliseconds_ > 0) recall_ = OpenWakeUpSocket();
  return wakeUp_ != kInvalidSocket;
}

void WaitingStage::Run() {
  std::vector<SocketPoll> polls;
  std::vector<HeldConnection> becameReady;
  for (;;) {
    const Socket listener = source_.Listener();
    bool listening = true;
    {
      MutexLock guard(lock_);
      if (stopping_ || listener == kInvalidSocket) break;
      for (HeldConnection& work : returned_) polled_.push_back(std::move(work));
      returned_.clear();
      if (closedSome_) awaitingRoom_ = false;
      closedSome_ = false;
      // With every place held and a connection already told to give way, pending connections wait
      // in the listener's queue until one closes.
      listening = held_ < bound_ || !awaitingRoom_;
      listenerPaused_ = !listening;
    }
    polls.clear();
    polls.push_back(SocketPoll{wakeUp_, kSocketReadable, 0});
    if (listening) polls.push_back(SocketPoll{listener, kSocketReadable, 0});
    const std::size_t first = polls.size();
    for (const HeldConnection& work : polled_) polls.push_back(SocketPoll{work->Connection(), kSocketReadable, 0});
    if (PollSockets(polls.data(), polls.size(), kPollBackstopMilliseconds) < 0) break;
    if (polls[0].found != 0) DrainWakeUps(wakeUp_);

    // Bytes have arrived, or the connection ended (a deadline's shut-down): a worker sees to it.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < polled_.size(); ++i) {
      if (polls[first + i].found != 0)
        becameReady.push_back(std::move(polled_[i]));
      else
        polled_[kept++] = std::move(polled_[i]);
    }
    polled_.resize(kept);
    if (!becameReady.empty()) {
      const std::size_t count = becameReady.size();
      {
        MutexLock guard(lock_);
        for (HeldConnection& work : becameReady) readyQueue_.push_back(std::move(work));
        if (readyQueue_.size() > idleWorkers_) RecallLingering();
      }
      // One worker per connection: waking them all would have every idle worker race for the lock
      // and go back to sleep, several system calls each, on every hand-off.
      for (std::size_t i = 0; i < count; ++i) ready_.notify_one();
    }
    becameReady.clear();
    if (listening && polls[1].found != 0) AcceptPending();
  }
  MutexLock guard(lock_);
  stopping_ = true;
  ready_.notify_all();
  RecallLingering();
}

void WaitingStage::AcceptPending() {
  // The listener was readable: a connection is pending at least until the first accept.
  for (bool pending = true;; pending = false) {
    bool full = false;
    {
      MutexLock guard(lock_);
      full = held_ >= bound_;
    }
    if (full) {
      // Only for a connection known to be pending (the next poll tells of more), and once until a
      // connection closes: the one told to give way frees its place when a worker has seen it end.
      if (pending && !awaitingRoom_) {
        awaitingRoom_ = true;
        deadlines_.GiveWayLongestIdle();
      }
      return;
    }
    const Socket connection = source_.Accept();
    if (connection == kInvalidSocket) return;
    HeldConnection work = source_.Begin(connection);
    if (!work) {
      deadlines_.Forget(connection);
      SocketClose(connection);
      continue;
    }
    {
      MutexLock guard(lock_);
      ++held_;
    }
    polled_.push_back(std::move(work));
  }
}

void WaitingStage::Stop() noexcept {
  {
    MutexLock guard(lock_);
    stopping_ = true;
    ready_.notify_all();
    RecallLingering();
  }
  SendWakeUp(wakeUp_);
}

void WaitingStage::RecallLingering() noexcept {
  if (lingering_ == 0 || recalled_) return;
  // Under the lock, so the last lingering worker's drain cannot come between the flag and the write.
  recalled_ = true;
  SendWakeUp(recall_);
}

bool WaitingStage::Linger(const StagedWork& work) noexcept {
  {
    MutexLock guard(lock_);
    if (recall_ == kInvalidSocket || stopping_ || recalled_ || idleWorkers_ == 0 || !readyQueue_.empty()) return false;
    ++lingering_;
  }
  SocketPoll polls[] = {{work.Connection(), kSocketReadable, 0}, {recall_, kSocketReadable, 0}};
  const bool arrived = PollSockets(polls, 2, lingerMilliseconds_) > 0 && polls[0].found != 0;
  MutexLock guard(lock_);
  // A recalled worker serves the ready connections first, in their order; bytes that came with
  // the recall wait their turn in the stage.
  const bool recalled = recalled_;
  if (--lingering_ == 0 && recalled_) {
    DrainWakeUps(recall_);
    recalled_ = false;
  }
  return arrived && !recalled && !stopping_;
}

std::unique_ptr<StagedWork> WaitingStage::TakeReady() noexcept {
  MutexLock guard(lock_);
  ++idleWorkers_;
  guard.Wait(ready_, [this]() TAVRIN_REQUIRES(lock_) { return stopping_ || !readyQueue_.empty(); });
  --idleWorkers_;
  if (stopping_) return nullptr;
  HeldConnection work = std::move(readyQueue_.front());
  readyQueue_.pop_front();
  return work;
}

void WaitingStage::Return(std::unique_ptr<StagedWork> work, bool waits) noexcept {
  if (!work) return;
  bool wake = true;
  {
    MutexLock guard(lock_);
    if (waits && !stopping_) {
      returned_.push_back(std::move(work));
    } else {
      --held_;
      closedSome_ = true;
      // A closed connection only matters to a poll that left the listener out for want of room.
      wake = listenerPaused_;
    }
  }
  if (work) Close(std::move(work));
  if (wake) SendWakeUp(wakeUp_);
}

void WaitingStage::Close(HeldConnection connection) noexcept {
  const Socket socket = connection->Connection();
  connection.reset();  // the session lets go of its TLS connection before the socket closes
  deadlines_.Forget(socket);
  SocketClose(socket);
}

void WaitingStage::CloseAll() noexcept {
  std::vector<HeldConnection> left = std::move(polled_);
  polled_.clear();
  {
    MutexLock guard(lock_);
    for (HeldConnection& work : readyQueue_) left.push_back(std::move(work));
    for (HeldConnection& work : returned_) left.push_back(std::move(work));
    readyQueue_.clear();
    returned_.clear();
    held_ -= std::min(held_, left.size());
  }
  for (HeldConnection& work : left) Close(std::move(work));
}

std::size_t WaitingStage::Held() noexcept {
  MutexLock guard(lock_);
  return held_;
}

std::size_t WaitingStage::IdleWorkers() noexcept {
  MutexLock guard(lock_);
  return idleWorkers_;
}

std::size_t WaitingStage::Lingering() noexcept {
  MutexLock guard(lock_);
  return lingering_;
}

}  // namespace tavrin
