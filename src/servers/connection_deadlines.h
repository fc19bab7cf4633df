#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "servers/server_timings.h"

namespace tavrin {

// The connections one server serves, each with its deadlines: its first message, its TLS handshake,
// the command a proven peer owes and its whole life (ServerTimings). A thread of its own shuts a connection down the
// moment one passes, which wakes whatever receive, send or handshake its worker is blocked in, so no blocking call
// outlives a deadline. Watch, Forget and the events are called from the server's threads; the owner of a connection
// forgets it before closing it, so a shut-down never meets a reused socket.
class ConnectionDeadlines {
 public:
  explicit ConnectionDeadlines(const ServerTimings& timings) noexcept : timings_(timings) {}
  ConnectionDeadlines(const ConnectionDeadlines&) = delete;
  ConnectionDeadlines& operator=(const ConnectionDeadlines&) = delete;
  // Stops the thread if it runs.
  ~ConnectionDeadlines();

  // Starts the deadline thread; false when it could not start.
  bool Start() noexcept TAVRIN_EXCLUDES(lock_);
  // Shuts down every connection still watched and waits for the deadline thread.
  void Stop() noexcept TAVRIN_EXCLUDES(lock_);

  // A connection accepted now from peer (its IP text); its deadlines start now.
  void Watch(Socket s, const std::string& peer) TAVRIN_EXCLUDES(lock_);
  void Forget(Socket s) noexcept TAVRIN_EXCLUDES(lock_);
  // The peer's IP text s was watched with; empty when s is not watched.
  std::string PeerOf(Socket s) TAVRIN_EXCLUDES(lock_);
  // Makes room for one more connection from peer (its IP text) within limit connections at once:
  // when peer already has limit connections that are not ending, the longest idle of them that does
  // not hold its place (see HoldsItsPlace) gives way. False when none can.
  bool MakeRoomFrom(const std::string& peer, int limit) noexcept TAVRIN_EXCLUDES(lock_);

  // A worker now serves s: from now on it may give way to a newer connection.
  void Served(Socket s) noexcept TAVRIN_EXCLUDES(lock_);
  void MessageReceived(Socket s) noexcept TAVRIN_EXCLUDES(lock_);
  // s has sent its last reply and ends: it no longer counts for its peer's connections at once.
  void SessionEnding(Socket s) noexcept TAVRIN_EXCLUDES(lock_);
  void HandshakeStarted(Socket s) noexcept TAVRIN_EXCLUDES(lock_);
  // A handshake that ended with the phone's pinned certificate proven: its command is due within
  // the command bound.
  void HandshakeDone(Socket s) noexcept TAVRIN_EXCLUDES(lock_);
  // s owes its command within the command bound from now (a Bluetooth peer after its scan reply),
  // or sooner when an earlier deadline of its phase comes first.
  void AwaitCommand(Socket s) noexcept TAVRIN_EXCLUDES(lock_);
  // s proved the certificate pinned for uuid: any older connection proven for that uuid that has
  // not ended its session is shut down, so one phone holds one session at a time. Older is by the
  // handshakes' starts: a phone starts its next session's handshake only after its last one ended,
  // while the reports of two sessions' ends may come in either order from two threads (then s
  // itself is the older and is shut down).
  void SessionProven(Socket s, const std::string& uuid) noexcept TAVRIN_EXCLUDES(lock_);

  // Whether s was shut down (a deadline passed, it gave way, or the server stops), or is not
  // watched: what is left in its socket is not to be served.
  bool Ended(Socket s) noexcept TAVRIN_EXCLUDES(lock_);

  // Shuts down the served connection idle the longest (since its last message, or its accept)
  // among those that do not hold their place; false when there is none.
  bool GiveWayLongestIdle() noexcept TAVRIN_EXCLUDES(lock_);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Socket socket;
    std::string peer;
    Clock::time_point end;         // the whole connection's deadline
    Clock::time_point phaseEnd;    // the first message's, the handshake's or the command's; max when none runs
    Clock::time_point lastActive;  // accept, then each message
    bool messageSeen = false;
    bool served = false;
    bool proven = false;
    bool shutDown = false;
    bool ending = false;               // its session sent its last reply
    bool commandDue = false;           // proven, its command not yet received; phaseEnd bounds it
    std::uint64_t handshakeOrder = 0;  // when its handshake started, among this server's; 0: none
    std::string provenUuid{};          // the uuid whose pinned certificate it proved, once the session says
  };
  // A proven connection keeps its worker against newer connections while its command is in time
  // or being served; one silent past the command bound is as idle as any other.
  static bool HoldsItsPlace(const Entry& entry, Clock::time_point now) noexcept;
  // Bounds the command entry owes from now, keeping a sooner phase deadline; true when the deadline
  // thread must wake sooner than it planned.
  bool CommandDueFrom(Entry& entry, Clock::time_point now) noexcept TAVRIN_REQUIRES(lock_);
  static std::uint32_t ThreadProcedure(void* self);
  void Run() TAVRIN_EXCLUDES(lock_);
  Entry* Find(Socket s) noexcept TAVRIN_REQUIRES(lock_);
  void ShutDown(Entry& entry) noexcept TAVRIN_REQUIRES(lock_);

  const ServerTimings timings_;
  mutable Mutex lock_;
  std::condition_variable changed_;
  std::vector<Entry> entries_ TAVRIN_GUARDED_BY(lock_);
  bool stopping_ TAVRIN_GUARDED_BY(lock_) = false;
  std::uint64_t handshakesStarted_ TAVRIN_GUARDED_BY(lock_) = 0;
  // When the thread wakes next by itself: a new deadline wakes it only when it comes sooner, so a
  // connection costs the thread no wake-up of its own.
  Clock::time_point wakeAt_ TAVRIN_GUARDED_BY(lock_) = Clock::time_point::max();
  std::unique_ptr<ThreadHandle> thread_;
};

}  // namespace tavrin
