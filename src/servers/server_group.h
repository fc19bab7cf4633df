#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/module_settings.h"
#include "platform/threads.h"
#include "servers/server_run.h"
#include "servers/server_timings.h"

namespace tavrin {

class CredentialStore;
class PhoneAccounts;
class TlsIdentityPreparation;

// The three thread procedures a server group runs, each given the ServerRun it serves for (which
// the thread holds for its whole life). The module runs the real servers (RealServerProcedures); a
// test may run its own in their place. A null procedure starts no thread.
struct ServerProcedures {
  ThreadProcedure tcp = nullptr;
  ThreadProcedure udp = nullptr;
  ThreadProcedure bluetooth = nullptr;
};
ServerProcedures RealServerProcedures() noexcept;

// The TCP, UDP and Bluetooth servers of one provider. Each start after a stop makes a new
// ServerRun, which the group and every thread of that run share: the running flag, the sockets,
// the time limits, the administrator's settings (the group's own copy) and what the servers work
// on (the phones' accounts, and the credential store for the computer's identifier), kept alive by
// `owner` as long as any thread of any run still runs. Start and Stop run on LogonUI's thread and
// never wait for a server thread. With an identity preparation, each thread first waits for a
// generation of the PC's identity under way, and ends without serving when its run stops
// meanwhile.
class ServerGroup {
 public:
  // store and accounts live in owner (empty: borrowed, and they outlive every server thread).
  ServerGroup(std::shared_ptr<void> owner, CredentialStore* store, PhoneAccounts* accounts, ServerProcedures procedures,
              ServerTimings timings, ModuleSettings settings,
              std::shared_ptr<TlsIdentityPreparation> identity = nullptr);
  ServerGroup(CredentialStore* store, PhoneAccounts* accounts, ServerProcedures procedures, ServerTimings timings,
              ModuleSettings settings)
      : ServerGroup(nullptr, store, accounts, procedures, timings, std::move(settings)) {}
  ServerGroup(const ServerGroup&) = delete;
  ServerGroup& operator=(const ServerGroup&) = delete;
  // Stops the servers if they still run, without waiting for their threads.
  ~ServerGroup();

  // Starts the threads that are not running, also one that ended on its own; after a stop, on a
  // new run with a socket start-up of its own. The UDP server does not start when the settings
  // turn Discovery off, nor the Bluetooth server when they turn Bluetooth off; each says so in the
  // log once. Outside the console session (InConsoleSession) none starts, which the log also says
  // once.
  void Start();
  // Stops the run: clears its running flag, wakes every thread through its sockets and returns at
  // once; the threads end by themselves (the TCP thread after its workers), and the last of them
  // lets the run go.
  void Stop();
  // Whether a run is started and not stopped.
  bool AnyThreadStarted() const noexcept { return started_; }

  // For tests and hosts that must see the servers gone, never on LogonUI's thread: waits until
  // every thread this group started, of every run, has ended.
  void WaitForThreads() noexcept;

  // The latest run's state, as its threads see it.
  bool Running() const noexcept { return run_->Running(); }
  ServerSockets& Sockets() noexcept { return run_->Sockets(); }
  const ServerTimings& Timings() const noexcept { return timings_; }
  const ModuleSettings& Settings() const noexcept { return settings_; }
  // The computer name's bytes the UDP and Bluetooth servers send ("compName"): read at the first
  // Start, before any server thread, logged there once when they are not the name as it is, and
  // given to every run.
  const std::string& ReplyComputerName() const noexcept { return replyName_; }
  // How many connections the TCP server has accepted and watches, in all runs: each has its place,
  // or its turn in the queue for one, before a later one is accepted. For whoever must wait for the
  // server.
  std::uint64_t AcceptedConnections() const noexcept { return accepted_->load(); }

 private:
  std::shared_ptr<ServerRun> NewRun() const;
  void StartIfStopped(std::unique_ptr<ThreadHandle>& handle, ThreadProcedure procedure);

  const std::shared_ptr<void> owner_;
  const std::shared_ptr<TlsIdentityPreparation> identity_;
  CredentialStore* const store_;
  PhoneAccounts* const accounts_;
  const ServerProcedures procedures_;
  const ServerTimings timings_;
  const ModuleSettings settings_;
  const std::shared_ptr<std::atomic<std::uint64_t>> accepted_;
  // Before run_, which is made with it.
  bool replyNameRead_ = false;
  std::string replyName_;
  // The latest run; before the first start, one that is stopped and started no thread.
  std::shared_ptr<ServerRun> run_;
  bool started_ = false;
  std::unique_ptr<ThreadHandle> tcpThread_;
  std::unique_ptr<ThreadHandle> udpThread_;
  std::unique_ptr<ThreadHandle> bluetoothThread_;
  // Threads of stopped runs that may still wind down; dropped once seen ended.
  std::vector<std::unique_ptr<ThreadHandle>> windingDown_;
  bool switchedOffLogged_ = false;
  bool outsideConsoleLogged_ = false;
};

// The three real server thread procedures. The parameter is the ServerRun; a null parameter ends
// the thread without serving.
std::uint32_t TcpServerThread(void* run);
std::uint32_t UdpServerThread(void* run);
std::uint32_t BluetoothServerThread(void* run);

}  // namespace tavrin
