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

// A fixed set of worker threads that serve the TCP server's connections, so the acceptor goes
// back to accept at once and several phones are served at the same time. A worker runs serve on
// its connection, then forgets it in the deadlines and closes it. The worker freed last takes the
// next connection: its stack, heap arena and cache lines are the warmest.
class ConnectionWorkers {
 public:
  using ServeProcedure = void (*)(void* context, Socket connection);

  ConnectionWorkers(ConnectionDeadlines& deadlines, const ServerTimings& timings, ServeProcedure serve,
                    void* context) noexcept
      : deadlines_(deadlines), timings_(timings), serve_(serve), context_(context) {}
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;
  ~ConnectionWorkers();

  // Starts count workers; false when none could start.
  bool Start(int count) noexcept;
  // Ends the connections being served (through the deadlines) and waits for every worker.
  void Stop() noexcept;

  // Gives a watched connection to a free worker. With every worker busy it waits briefly, then
  // makes the longest-idle unproven connection give way. False (the connection is the caller's
  // still) when no worker became free.
  bool Hand(Socket connection) noexcept;

  // How many workers wait for a connection now.
  int IdleWorkers() noexcept;

 private:
  // An idle worker's own wake-up and the connection handed to it.
  struct WorkerSlot {
    std::condition_variable wake;
    Socket connection = kInvalidSocket;
  };

  static std::uint32_t WorkerProcedure(void* self);
  void Work();
  bool WaitForIdle(std::unique_lock<std::mutex>& guard, std::uint32_t milliseconds);

  ConnectionDeadlines& deadlines_;
  const ServerTimings timings_;
  const ServeProcedure serve_;
  void* const context_;
  std::mutex lock_;
  // The acceptor waits here for a worker to become free.
  std::condition_variable workerFree_;
  // The idle workers' slots, the one freed last at the back: a hand-over takes it and wakes only it.
  std::vector<WorkerSlot*> idle_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<ThreadHandle>> threads_;
};

}  // namespace tavrin
