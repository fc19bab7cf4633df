#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "platform/sockets.h"
#include "servers/connection_deadlines.h"
#include "servers/server_timings.h"

namespace tavrin {

// One connection's work, resumable: a worker runs Step while the peer's bytes are at hand.
class StagedWork {
 public:
  virtual ~StagedWork() = default;
  // The connection it serves (borrowed: the stage closes it once the work is done and destroyed).
  virtual Socket Connection() const noexcept = 0;
  // True when the work now waits for the peer's bytes, false when it is done.
  virtual bool Step() noexcept = 0;
};

// Where the stage gets its connections: the listening socket, and what to do with one accepted.
class ConnectionSource {
 public:
  // The listening socket, or kInvalidSocket once the server stops.
  virtual Socket Listener() noexcept = 0;
  // Accepts one pending connection, watched by the deadlines and non-blocking, or kInvalidSocket
  // when none is pending (or the peer got no room).
  virtual Socket Accept() noexcept = 0;
  // The work of a connection just accepted; null when it cannot be served (it is then closed).
  virtual std::unique_ptr<StagedWork> Begin(Socket connection) noexcept = 0;

 protected:
  ~ConnectionSource() = default;
};

// Holds the TCP server's connections while they wait for their peer, on one thread that polls them
// all, so a silent or trickling peer holds no worker: a connection goes to a worker only when its
// bytes have arrived (TakeReady), and comes back when it waits again (Return). At most `bound`
// connections are held at once; with all held, the longest-idle one that does not hold its place
// (ConnectionDeadlines::GiveWayLongestIdle) gives way at once for the next. Its lock is taken
// before the deadlines' when both are (Return), never the other way round.
//
// A worker that has just answered a flight may keep the connection for the peer's next one
// (Linger), for at most lingerMilliseconds and only while another worker is idle and no ready
// connection waits; a connection that becomes ready with no idle worker left recalls every
// lingering worker at once, so a lingering worker never keeps a place another connection needs.
class WaitingStage {
 public:
  WaitingStage(ConnectionSource& source, ConnectionDeadlines& deadlines, std::size_t bound,
               int lingerMilliseconds = kWorkerLingerMilliseconds) noexcept
      : source_(source), deadlines_(deadlines), bound_(bound), lingerMilliseconds_(lingerMilliseconds) {}
  WaitingStage(const WaitingStage&) = delete;
  WaitingStage& operator=(const WaitingStage&) = delete;
  // Closes whatever it still holds.
  ~WaitingStage();

  // The poll's wake-up; false when it could not be made.
  bool Open() noexcept;
  // The wake-up socket, which another thread makes readable (SendWakeUp) to have the stage look at
  // the listener and its stop at once; kInvalidSocket before Open.
  Socket WakeUpSocket() const noexcept { return wakeUp_; }
  // Polls, accepts and hands out connections until the listener is gone; then ends the workers'
  // waits in TakeReady.
  void Run() TAVRIN_EXCLUDES(lock_);
  // Ends Run and the workers' waits (a stop that did not come through the listener).
  void Stop() noexcept TAVRIN_EXCLUDES(lock_);
  // Forgets and closes every connection still held; after the workers have stopped.
  void CloseAll() noexcept TAVRIN_EXCLUDES(lock_);

  // A worker's side: waits for a connection whose bytes are at hand; null once the stage stops.
  std::unique_ptr<StagedWork> TakeReady() noexcept TAVRIN_EXCLUDES(lock_);
  // Waits on work's connection for its peer's bytes while no other connection needs the worker:
  // true when they arrived (or the connection ended) so the worker steps again, false when the
  // worker is to give the work back (Return): no other worker idle, a connection ready, a recall,
  // the linger's time up, or the stop. The deadlines bound the connection as when it waits in the
  // stage: a shut-down ends the wait.
  bool Linger(const StagedWork& work) noexcept TAVRIN_EXCLUDES(lock_);
  // Gives back work taken: waiting again (polled once more), or done (forgotten and closed).
  void Return(std::unique_ptr<StagedWork> work, bool waits) noexcept TAVRIN_EXCLUDES(lock_);

  // How many connections it holds now, with workers or waiting; for tests.
  std::size_t Held() noexcept TAVRIN_EXCLUDES(lock_);
  // How many workers wait in TakeReady, and how many linger, now; for tests.
  std::size_t IdleWorkers() noexcept TAVRIN_EXCLUDES(lock_);
  std::size_t Lingering() noexcept TAVRIN_EXCLUDES(lock_);

 private:
  using HeldConnection = std::unique_ptr<StagedWork>;
  // Accepts every pending connection there is room for; makes room once when there is none.
  void AcceptPending() TAVRIN_EXCLUDES(lock_);
  // Destroys the work, forgets its connection in the deadlines and closes it.
  void Close(HeldConnection connection) noexcept;
  // Ends every linger now (ready connections outnumber the idle workers, or the stage stops).
  void RecallLingering() noexcept TAVRIN_REQUIRES(lock_);

  ConnectionSource& source_;
  ConnectionDeadlines& deadlines_;
  const std::size_t bound_;
  const int lingerMilliseconds_;
  Socket wakeUp_ = kInvalidSocket;
  // Readable while lingering workers are recalled; every lingering worker polls it.
  Socket recall_ = kInvalidSocket;
  // Only the stage's thread touches these: the connections it polls.
  std::vector<HeldConnection> polled_;
  // Asked a connection to give way and waits for one to close before it asks again.
  bool awaitingRoom_ = false;

  Mutex lock_;
  std::condition_variable ready_;
  // Readable, for the next free worker, in the order they became so.
  std::deque<HeldConnection> readyQueue_ TAVRIN_GUARDED_BY(lock_);
  // Given back waiting, for the stage's thread to poll again.
  std::vector<HeldConnection> returned_ TAVRIN_GUARDED_BY(lock_);
  std::size_t held_ TAVRIN_GUARDED_BY(lock_) = 0;
  // Workers waiting in TakeReady, and workers lingering on a connection.
  std::size_t idleWorkers_ TAVRIN_GUARDED_BY(lock_) = 0;
  std::size_t lingering_ TAVRIN_GUARDED_BY(lock_) = 0;
  // recall_ has been made readable; the last lingering worker to leave drains it.
  bool recalled_ TAVRIN_GUARDED_BY(lock_) = false;
  bool closedSome_ TAVRIN_GUARDED_BY(lock_) = false;
  // The stage's poll leaves the listener out until a connection closes.
  bool listenerPaused_ TAVRIN_GUARDED_BY(lock_) = false;
  bool stopping_ TAVRIN_GUARDED_BY(lock_) = false;
};

}  // namespace tavrin
