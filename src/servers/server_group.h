#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include "base/module_settings.h"
#include "base/mutex.h"
#include "platform/threads.h"
#include "servers/socket_slot.h"

namespace tavrin {

class CredentialStore;
class PhoneAccounts;

inline constexpr std::uint16_t kServerPort = 4009;
inline constexpr std::uint32_t kThreadStopWaitMilliseconds = 5000;

// A connection's deadlines, each counted on the connection as a whole, not per receive, so a peer
// that trickles a byte every few seconds meets them as a silent one does. The connection is shut
// down at the first it misses. A real session comes nowhere near them: its first message follows
// the connect at once and a handshake on loopback or Wi-Fi takes milliseconds. The whole connection
// keeps the 60 s that once bounded each receive, long enough for a phone that asks its owner for a
// fingerprint between messages.
inline constexpr std::uint32_t kFirstMessageMilliseconds = 10 * 1000;     // from accept
inline constexpr std::uint32_t kTlsHandshakeMilliseconds = 10 * 1000;     // from the handshake's start
inline constexpr std::uint32_t kPeerIdleTimeoutMilliseconds = 60 * 1000;  // the whole connection, from accept
// A phone that proved its pinned certificate sends its command at once; one that stays silent past
// this bound holds a worker for nothing, so it gives way and is ended like any idle connection.
inline constexpr std::uint32_t kProvenCommandMilliseconds = 2 * 1000;  // from the handshake's end or the scan reply

// The TCP server's bounds: threads that serve connections side by side (none waits on a peer), and
// connections at once from one peer address, so one peer cannot hold every place. A connection
// beyond its address's bound takes the place of that address's longest-idle one (a phone's fresh
// connection must not be refused because the server has not yet seen its last one close). At most
// kHeldConnections are held at once while they wait for their peers; with all held, the longest-idle
// connection that has not proved a pinned certificate gives way at once to the next.
inline constexpr int kConnectionWorkers = 8;
inline constexpr int kConnectionsPerPeer = 2;
inline constexpr std::uint32_t kHeldConnections = 256;

// The limits the servers apply to their peers; tests shorten them to stay fast.
struct ServerTimings {
  std::uint32_t connectionMilliseconds = kPeerIdleTimeoutMilliseconds;
  std::uint32_t firstMessageMilliseconds = kFirstMessageMilliseconds;
  std::uint32_t tlsHandshakeMilliseconds = kTlsHandshakeMilliseconds;
  std::uint32_t heldConnections = kHeldConnections;  // a bound, not a time: tests lower it
  std::uint32_t commandMilliseconds = kProvenCommandMilliseconds;
};

// The three thread procedures a server group runs, each given the ServerGroup. The module runs the
// real servers (RealServerProcedures); a test may run its own in their place. A null procedure
// starts no thread.
struct ServerProcedures {
  ThreadProcedure tcp = nullptr;
  ThreadProcedure udp = nullptr;
  ThreadProcedure bluetooth = nullptr;
};
ServerProcedures RealServerProcedures() noexcept;

// The sockets the server threads own: each written by its owner thread, and closed or shut down by
// Stop to wake that thread. The TCP server's connections belong to its workers, which the TCP
// thread stops once its accept is woken.
struct ServerSockets {
  SocketSlot tcpListen;
  SocketSlot udp;
  SocketSlot btListen;
  SocketSlot btClient;
};

// The TCP, UDP and Bluetooth servers of one provider: their threads, the running flag they loop on
// and the sockets Stop wakes them through. What the servers work on (the phones' accounts, and the
// credential store for the computer's identifier) is borrowed and outlives the group; the
// administrator's settings are its own copy, which the threads read (who may reach them, and the
// Bluetooth server's demands). Start and Stop run on LogonUI's thread.
class ServerGroup {
 public:
  ServerGroup(CredentialStore* store, PhoneAccounts* accounts, ServerProcedures procedures, ServerTimings timings,
              ModuleSettings settings);
  ServerGroup(const ServerGroup&) = delete;
  ServerGroup& operator=(const ServerGroup&) = delete;
  // Stops the servers if they still run.
  ~ServerGroup();

  // Starts the threads that are not running, also one that ended on its own (socket start-up only
  // when none was started). The UDP server
  // does not start when the settings turn Discovery off, nor the Bluetooth server when they turn
  // Bluetooth off; each says so in the log once. Outside the console session (InConsoleSession)
  // none starts, which the log also says once.
  void Start();
  // Stops all three: clears the running flag, closes and shuts down the sockets, waits up to
  // 5000 ms for each thread (the TCP thread's workers end within its wait), cleans up the socket
  // library.
  void Stop();
  bool AnyThreadStarted() const noexcept { return tcpThread_ || udpThread_ || bluetoothThread_; }

  // What the server threads read.
  bool Running() const noexcept { return running_.load(); }
  // A server's pause between attempts: returns at once when Stop is called, and says whether the
  // servers still run.
  bool PauseWhileRunning(std::chrono::milliseconds pause) TAVRIN_EXCLUDES(stopLock_);
  ServerSockets& Sockets() noexcept { return sockets_; }
  CredentialStore* Store() const noexcept { return store_; }
  PhoneAccounts* Accounts() const noexcept { return accounts_; }
  const ServerTimings& Timings() const noexcept { return timings_; }
  const ModuleSettings& Settings() const noexcept { return settings_; }
  // The computer name's bytes the UDP and Bluetooth servers send ("compName"): read at the first
  // Start, before any server thread, and logged there once when they are not the name as it is.
  const std::string& ReplyComputerName() const noexcept { return replyName_; }
  // How many connections the TCP server has accepted and watches, in all: each has its place, or its
  // turn in the queue for one, before a later one is accepted. For whoever must wait for the server.
  std::uint64_t AcceptedConnections() const noexcept { return accepted_.load(); }
  void CountAccepted() noexcept { accepted_.fetch_add(1); }

 private:
  CredentialStore* const store_;
  PhoneAccounts* const accounts_;
  const ServerProcedures procedures_;
  const ServerTimings timings_;
  const ModuleSettings settings_;
  std::atomic<bool> running_{true};
  // Stop changes running_ under this lock, so a pause that checked it cannot miss the wake-up.
  Mutex stopLock_;
  std::condition_variable stopped_;
  std::atomic<std::uint64_t> accepted_{0};
  ServerSockets sockets_;
  std::unique_ptr<ThreadHandle> tcpThread_;
  std::unique_ptr<ThreadHandle> udpThread_;
  std::unique_ptr<ThreadHandle> bluetoothThread_;
  // Pairs each socket start-up with one clean-up, even for a stop without a start.
  bool socketLibraryStarted_ = false;
  bool switchedOffLogged_ = false;
  bool replyNameRead_ = false;
  std::string replyName_;
  bool outsideConsoleLogged_ = false;
};

// The three real server thread procedures. The parameter is the ServerGroup; a null parameter ends
// the thread without serving.
std::uint32_t TcpServerThread(void* group);
std::uint32_t UdpServerThread(void* group);
std::uint32_t BluetoothServerThread(void* group);

}  // namespace tavrin
