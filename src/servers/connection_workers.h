#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sockets.h"
#include "platform/threads.h"
#include "servers/connection_deadlines.h"

namespace tavrin {

// A fixed set of threads that take turns accepting the TCP server's connections and serve them,
// so several phones are served at the same time. One thread leads: it accepts a connection, passes
// the lead to an idle thread and serves the connection itself, so the connection's first message
// is read by the thread that accepted it, without a hand-over. The thread freed last takes the
// lead next: its stack, heap arena and cache lines are the warmest. A thread runs serve on its
// connection, then forgets it in the deadlines and closes it.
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

  // Starts the threads that serve up to count connections at once (and one more that leads);
  // false when fewer than two could start.
  bool Start(int count) noexcept;
  // Returns once the accept procedure has found the server stopping.
  void WaitForStop() noexcept;
  // Ends the connections being served (through the deadlines) and waits for every thread. The
  // accept procedure must no longer block: the server stops, or the threads never started.
  void Stop() noexcept;

  // How many threads wait for the lead now.
  int IdleWorkers() noexcept;

 private:
  // An idle thread's own wake-up, and whether it was given the lead.
  struct WorkerSlot {
    std::condition_variable wake;
    bool lead = false;
  };

  static std::uint32_t WorkerProcedure(void* self);
  void Work();
  // Accepts until there is a connection to serve with the lead passed on; invalid when stopping.
  Socket Lead();
  // Gives the lead to an idle thread. With every thread busy it waits briefly, then makes the
  // longest-idle unproven connection give way. False when no thread became idle.
  bool PassLead(Socket connection) noexcept;
  bool WaitForIdle(std::unique_lock<std::mutex>& guard, std::uint32_t milliseconds);
  // Under the lock: marks the stop and wakes every waiting thread.
  void BeginStop();

  ConnectionDeadlines& deadlines_;
  const ServerTimings timings_;
  const AcceptProcedure accept_;
  const ServeProcedure serve_;
  void* const context_;
  std::mutex lock_;
  // The leader waits here for a thread to become idle.
  std::condition_variable workerFree_;
  // WaitForStop waits here.
  std::condition_variable stopped_;
  // The idle threads' slots, the one freed last at the back: passing the lead takes it and wakes
  // only it.
  std::vector<WorkerSlot*> idle_;
  bool leaderWanted_ = false;
  bool stopping_ = false;
  std::vector<std::unique_ptr<ThreadHandle>> threads_;
};

}  // namespace tavrin
