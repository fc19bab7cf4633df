#include "servers/connection_deadlines.h"

#include <algorithm>

namespace tavrin {

namespace {

std::chrono::milliseconds Milliseconds(std::uint32_t count) { return std::chrono::milliseconds(count); }

}  // namespace

ConnectionDeadlines::~ConnectionDeadlines() { Stop(); }

bool ConnectionDeadlines::Start() noexcept {
  {
    MutexLock guard(lock_);
    stopping_ = false;
  }
  if (!thread_) thread_ = StartThread(ThreadProcedure, this);
  return thread_ != nullptr;
}

void ConnectionDeadlines::Stop() noexcept {
  {
    MutexLock guard(lock_);
    stopping_ = true;
    for (Entry& entry : entries_) ShutDown(entry);
  }
  changed_.notify_all();
  // Its owner is a server thread, never LogonUI's, and the thread ends at once on the stop.
  if (thread_) thread_->WaitFor(kWaitWithoutLimit);
  thread_.reset();
}

std::uint32_t ConnectionDeadlines::ThreadProcedure(void* self) {
  static_cast<ConnectionDeadlines*>(self)->Run();
  return 0;
}

void ConnectionDeadlines::Run() {
  MutexLock guard(lock_);
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (Entry& entry : entries_) {
      if (entry.shutDown) continue;
      const Clock::time_point due = std::min(entry.end, entry.phaseEnd);
      if (due <= now)
        ShutDown(entry);
      else
        next = std::min(next, due);
    }
    wakeAt_ = next;
    if (next == Clock::time_point::max())
      guard.Wait(changed_);
    else
      guard.WaitUntil(changed_, next);
  }
}

void ConnectionDeadlines::ShutDown(Entry& entry) noexcept {
  if (entry.shutDown) return;
  SocketShutdown(entry.socket);
  entry.shutDown = true;
}

ConnectionDeadlines::Entry* ConnectionDeadlines::Find(Socket s) noexcept {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [s](const Entry& e) { return e.socket == s; });
  return found == entries_.end() ? nullptr : &*found;
}

void ConnectionDeadlines::Watch(Socket s, const std::string& peer) {
  const Clock::time_point now = Clock::now();
  bool sooner = false;
  {
    MutexLock guard(lock_);
    Entry entry{s, peer, now + Milliseconds(timings_.connectionMilliseconds),
                now + Milliseconds(timings_.firstMessageMilliseconds), now};
    // A connection accepted while the server stops is ended at once, as the stop ended the others.
    if (stopping_) ShutDown(entry);
    sooner = std::min(entry.end, entry.phaseEnd) < wakeAt_;
    entries_.push_back(std::move(entry));
  }
  if (sooner) changed_.notify_all();
}

std::string ConnectionDeadlines::PeerOf(Socket s) {
  MutexLock guard(lock_);
  const Entry* entry = Find(s);
  return entry == nullptr ? std::string() : entry->peer;
}

void ConnectionDeadlines::Forget(Socket s) noexcept {
  MutexLock guard(lock_);
  std::erase_if(entries_, [s](const Entry& e) { return e.socket == s; });
}

bool ConnectionDeadlines::HoldsItsPlace(const Entry& entry, Clock::time_point now) noexcept {
  return entry.proven && !(entry.commandDue && entry.phaseEnd <= now);
}

bool ConnectionDeadlines::MakeRoomFrom(const std::string& peer, int limit) noexcept {
  const Clock::time_point now = Clock::now();
  MutexLock guard(lock_);
  int live = 0;
  Entry* idlest = nullptr;
  for (Entry& entry : entries_) {
    if (entry.peer != peer || entry.shutDown || entry.ending) continue;
    ++live;
    if (!HoldsItsPlace(entry, now) && (idlest == nullptr || entry.lastActive < idlest->lastActive)) idlest = &entry;
  }
  if (live < limit) return true;
  if (idlest == nullptr) return false;
  ShutDown(*idlest);
  return true;
}

void ConnectionDeadlines::Served(Socket s) noexcept {
  MutexLock guard(lock_);
  if (Entry* entry = Find(s)) entry->served = true;
}

void ConnectionDeadlines::MessageReceived(Socket s) noexcept {
  MutexLock guard(lock_);
  Entry* entry = Find(s);
  if (entry == nullptr) return;
  entry->lastActive = Clock::now();
  if (!entry->messageSeen || entry->commandDue) entry->phaseEnd = Clock::time_point::max();
  entry->messageSeen = true;
  entry->commandDue = false;
}

void ConnectionDeadlines::SessionEnding(Socket s) noexcept {
  MutexLock guard(lock_);
  if (Entry* entry = Find(s)) entry->ending = true;
}

void ConnectionDeadlines::HandshakeStarted(Socket s) noexcept {
  bool sooner = false;
  {
    MutexLock guard(lock_);
    Entry* entry = Find(s);
    if (entry == nullptr) return;
    entry->phaseEnd = Clock::now() + Milliseconds(timings_.tlsHandshakeMilliseconds);
    entry->handshakeOrder = ++handshakesStarted_;
    sooner = std::min(entry->end, entry->phaseEnd) < wakeAt_;
  }
  if (sooner) changed_.notify_all();
}

bool ConnectionDeadlines::CommandDueFrom(Entry& entry, Clock::time_point now) noexcept {
  entry.phaseEnd = std::min(entry.phaseEnd, now + Milliseconds(timings_.commandMilliseconds));
  entry.commandDue = true;
  return std::min(entry.end, entry.phaseEnd) < wakeAt_;
}

void ConnectionDeadlines::HandshakeDone(Socket s) noexcept {
  const Clock::time_point now = Clock::now();
  bool sooner = false;
  {
    MutexLock guard(lock_);
    Entry* entry = Find(s);
    if (entry == nullptr) return;
    entry->phaseEnd = Clock::time_point::max();  // the handshake's bound is met
    entry->lastActive = now;
    entry->proven = true;
    sooner = CommandDueFrom(*entry, now);
  }
  if (sooner) changed_.notify_all();
}

void ConnectionDeadlines::AwaitCommand(Socket s) noexcept {
  const Clock::time_point now = Clock::now();
  bool sooner = false;
  {
    MutexLock guard(lock_);
    Entry* entry = Find(s);
    if (entry == nullptr) return;
    sooner = CommandDueFrom(*entry, now);
  }
  if (sooner) changed_.notify_all();
}

void ConnectionDeadlines::SessionProven(Socket s, const std::string& uuid) noexcept {
  MutexLock guard(lock_);
  Entry* proven = Find(s);
  if (proven == nullptr || uuid.empty()) return;
  proven->provenUuid = uuid;
  // The newest session of a phone wins: an older one is either a phone that lost its connection or
  // a stranger holding workers with one pairing.
  for (Entry& entry : entries_) {
    if (&entry == proven || entry.ending || entry.provenUuid != uuid) continue;
    if (entry.handshakeOrder <= proven->handshakeOrder) {
      ShutDown(entry);
    } else {
      ShutDown(*proven);  // a newer session of the phone reported first
      return;
    }
  }
}

bool ConnectionDeadlines::Ended(Socket s) noexcept {
  MutexLock guard(lock_);
  const Entry* entry = Find(s);
  return entry == nullptr || entry->shutDown;
}

bool ConnectionDeadlines::GiveWayLongestIdle() noexcept {
  const Clock::time_point now = Clock::now();
  MutexLock guard(lock_);
  Entry* idlest = nullptr;
  for (Entry& entry : entries_) {
    if (!entry.served || HoldsItsPlace(entry, now) || entry.shutDown) continue;
    if (idlest == nullptr || entry.lastActive < idlest->lastActive) idlest = &entry;
  }
  if (idlest == nullptr) return false;
  ShutDown(*idlest);
  return true;
}

}  // namespace tavrin
