#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "servers/connection_deadlines.h"

namespace tavrin {

// A fixed set of threads that accept the TCP server's connections and serve them, so several phones
// are served at the same time. Every thread without a connection waits in accept: the one the
// system wakes for a connection serves it, on the connecting side's CPU and without waking another
// thread (a hand-over to another thread put the exchange's every message across CPUs). One thread
// more than the connections served at once is started, so one still accepts while all the others
// serve; it holds the connection it accepted until a place is free. A thread runs serve on its
// connection, then forgets it in the deadlines and closes it.
//
// Accepting and joining the queue for a place are one step as the other threads see it: no more
// threads are in accept than there are free places (one while none is free), so a thread that has
// freed a place cannot accept a later connection and take that place while a connection accepted
// before it is still on its way to the queue.
class ConnectionWorkers {
 public:
  // Accepts one connection (watched by the deadlines) into connection, or leaves it invalid when
  // none was accepted this time. False when the server stops.
  using AcceptProcedure = bool (*)(void* context, Socket& connection);
  using ServeProcedure = void (*)(void* context, Socket connection);

  ConnectionWorkers(ConnectionDeadlines& deadlines, const ServerTimings& timings, AcceptProcedure accept,
                    ServeProcedure serve, void* context) noexcept
      : deadlines_(deadlines), timings_(timings), accept_(accept), serve_(serve), context_(context) {}
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;
  ~ConnectionWorkers();

  // Starts the threads that serve up to count connections at once (and one more that accepts while
  // they all serve); false when fewer than two could start.
  bool Start(int count) noexcept TAVRIN_EXCLUDES(lock_);
  // Returns once the accept procedure has found the server stopping.
  void WaitForStop() noexcept TAVRIN_EXCLUDES(lock_);
  // Ends the connections being served (through the deadlines) and waits for every thread. The
  // accept procedure must no longer block: the server stops, or the threads never started.
  void Stop() noexcept TAVRIN_EXCLUDES(lock_);

  // How many connections could be served now beside those being served.
  int FreePlaces() noexcept TAVRIN_EXCLUDES(lock_);
  // How many accepted connections wait for a place.
  int WaitingForPlace() noexcept TAVRIN_EXCLUDES(lock_);

 private:
  static std::uint32_t WorkerProcedure(void* self);
  void Work() TAVRIN_EXCLUDES(lock_);
  // A connection accepted while every place is taken, waiting for one.
  struct Waiter {
    bool granted = false;  // a freed place was given to it
  };

  // Waits until this thread may accept (see the class comment); false when the server stops.
  bool TakeTurnToAccept() noexcept TAVRIN_EXCLUDES(lock_);
  // This thread is out of accept, with a connection or without.
  void LeaveAccept() TAVRIN_REQUIRES(lock_);

  // A place to serve the accepted connection. With every place taken (or connections accepted
  // before it still waiting) it waits briefly, then makes the longest-idle unproven connection give
  // way. False when no place became free.
  bool TakePlace(Socket connection) noexcept TAVRIN_EXCLUDES(lock_);
  bool WaitForPlace(MutexLock& guard, Waiter& waiter, std::uint32_t milliseconds) TAVRIN_REQUIRES(lock_);
  // Gives the place of a connection served to the first that waits, or frees it.
  void FreePlace() noexcept TAVRIN_EXCLUDES(lock_);
  // Marks the stop and wakes every waiting thread.
  void BeginStop() TAVRIN_REQUIRES(lock_);

  ConnectionDeadlines& deadlines_;
  const ServerTimings timings_;
  const AcceptProcedure accept_;
  const ServeProcedure serve_;
  void* const context_;
  Mutex lock_;
  // A thread holding an accepted connection waits here for a place.
  std::condition_variable workerFree_;
  // A thread waits here for its turn to accept.
  std::condition_variable acceptTurn_;
  // WaitForStop waits here.
  std::condition_variable stopped_;
  int places_ TAVRIN_GUARDED_BY(lock_) = 0;     // how many connections are served at once at most
  int serving_ TAVRIN_GUARDED_BY(lock_) = 0;    // how many places are taken now
  int accepting_ TAVRIN_GUARDED_BY(lock_) = 0;  // threads in accept, or out of it and not yet placed or queued
  // In the order they were accepted; a waiter's granted flag is read and written under the lock too.
  std::deque<Waiter*> waiting_ TAVRIN_GUARDED_BY(lock_);
  bool stopping_ TAVRIN_GUARDED_BY(lock_) = false;
  std::vector<std::unique_ptr<ThreadHandle>> threads_;
};

}  // namespace tavrin
