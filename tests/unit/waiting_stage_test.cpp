// The waiting stage holds connections while their peers are silent and hands a worker only those
// whose bytes have arrived: one worker serves a ready connection past many silent ones, a request
// that arrives in pieces is resumed piece by piece, a full stage makes its longest-idle connection
// give way at once, and the stop ends the poll and closes every connection. A worker that answered
// may wait on for the connection's next bytes while another is idle, and gives way at once to a
// connection that becomes ready when none is; the deadlines end a connection it waits on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "servers/connection_deadlines.h"
#include "servers/connection_workers.h"
#include "servers/waiting_stage.h"

namespace tavrin::testing {
namespace {

// Holds a worker in its step until the test lets it go.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> guard(lock_);
    opened_.wait(guard, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Reads what has arrived; a '!' completes the request, answered with "ok"; a '#' holds the worker
// at the gate.
class RequestWork final : public StagedWork {
 public:
  RequestWork(Socket connection, std::mutex& lock, std::vector<std::string>& steps, Gate& gate)
      : connection_(connection), lock_(lock), steps_(steps), gate_(gate) {}
  Socket Connection() const noexcept override { return connection_; }
  bool Step() noexcept override {
    char bytes[64];
    for (;;) {
      const ssize_t got = ::recv(static_cast<int>(connection_), bytes, sizeof bytes, 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Record("waits:" + seen_);
        return true;
      }
      if (got <= 0) return false;
      seen_.append(bytes, static_cast<std::size_t>(got));
      if (std::string(bytes, static_cast<std::size_t>(got)).find('#') != std::string::npos) {
        Record("gated:" + seen_);
        gate_.Pass();
      }
      if (seen_.find('!') != std::string::npos) {
        Record("done:" + seen_);
        ::send(static_cast<int>(connection_), "ok", 2, MSG_NOSIGNAL);
        return false;
      }
    }
  }

 private:
  void Record(const std::string& step) {
    std::lock_guard<std::mutex> guard(lock_);
    steps_.push_back(step);
  }
  const Socket connection_;
  std::mutex& lock_;
  std::vector<std::string>& steps_;
  Gate& gate_;
  std::string seen_;
};

// A loopback listener on a port of its own, its connections watched by the deadlines.
class LoopbackSource final : public ConnectionSource {
 public:
  explicit LoopbackSource(ConnectionDeadlines& deadlines) : deadlines_(deadlines) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::listen(listener_, 128);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~LoopbackSource() { ::close(listener_); }

  Socket Listener() noexcept override { return running.load() ? static_cast<Socket>(listener_) : kInvalidSocket; }
  Socket Accept() noexcept override {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return kInvalidSocket;
    deadlines_.Watch(static_cast<Socket>(fd), "127.0.0.1");
    deadlines_.Served(static_cast<Socket>(fd));
    return static_cast<Socket>(fd);
  }
  std::unique_ptr<StagedWork> Begin(Socket connection) noexcept override {
    return std::make_unique<RequestWork>(connection, lock, steps, gate);
  }
  // The stop as the server makes it: the listener is gone and its poll wakes.
  void StopListening() {
    running = false;
    ::shutdown(listener_, SHUT_RDWR);
  }

  // A connected client with a bounded wait for each read.
  int Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
  }
  std::vector<std::string> Steps() {
    std::lock_guard<std::mutex> guard(lock);
    return steps;
  }

  std::atomic<bool> running{true};
  Gate gate;
  std::mutex lock;
  std::vector<std::string> steps;

 private:
  ConnectionDeadlines& deadlines_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

// Waits (bounded) for a state the stage reaches by itself.
template <typename Done>
bool Eventually(Done done) {
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUpAt) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string Answer(int client) {
  char reply[8] = {};
  const ssize_t got = ::recv(client, reply, sizeof reply, 0);
  return got > 0 ? std::string(reply, static_cast<std::size_t>(got)) : std::string();
}

bool Closed(int client) {
  char byte = 0;
  return ::recv(client, &byte, 1, 0) == 0;
}

bool StillOpen(int client) {
  char byte = 0;
  return ::recv(client, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The stage's thread, one worker and the deadlines, stopped as the TCP server stops them.
struct RunningStage {
  RunningStage(std::size_t bound, int workerCount, int lingerMilliseconds = kWorkerLingerMilliseconds,
               ServerTimings timings = {})
      : deadlines(timings), source(deadlines), stage(source, deadlines, bound, lingerMilliseconds), workers(stage) {
    EXPECT_TRUE(stage.Open());
    EXPECT_TRUE(deadlines.Start());
    EXPECT_TRUE(workers.Start(workerCount));
    thread = std::thread([this] { stage.Run(); });
  }
  ~RunningStage() { Stop(); }
  void Stop() {
    if (!thread.joinable()) return;
    source.gate.Open();  // a failed test may have left a worker at the gate
    source.StopListening();
    thread.join();
    deadlines.Stop();
    workers.Stop();
    stage.CloseAll();
  }
  ConnectionDeadlines deadlines;
  LoopbackSource source;
  WaitingStage stage;
  ConnectionWorkers workers;
  std::thread thread;
};

TEST(WaitingStage, SilentPeersHoldNoWorkerAndARequestInPiecesIsResumed) {
  RunningStage running(256, 1);
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(running.source.Connect());
  ASSERT_TRUE(Eventually([&] { return running.stage.Held() == silent.size(); }));

  const int owner = running.source.Connect();
  ASSERT_EQ(::send(owner, "a", 1, 0), 1);
  ASSERT_TRUE(Eventually([&] {
    const auto steps = running.source.Steps();
    return !steps.empty() && steps.back() == "waits:a";
  })) << "the first piece is read and the work waits for more";
  ASSERT_EQ(::send(owner, "b!", 2, 0), 2);
  EXPECT_EQ(Answer(owner), "ok") << "the one worker serves the owner past forty silent peers";
  EXPECT_EQ(running.source.Steps().back(), "done:ab!") << "resumed with the bytes it had";
  ASSERT_TRUE(Closed(owner)) << "a done work's connection is closed";
  EXPECT_TRUE(Eventually([&] { return running.stage.Held() == silent.size(); }));
  for (const int fd : silent) EXPECT_TRUE(StillOpen(fd));

  running.Stop();
  for (const int fd : silent) EXPECT_TRUE(Closed(fd)) << "the stop closes every held connection";
  for (const int fd : silent) ::close(fd);
  ::close(owner);
}

TEST(WaitingStage, WithEveryPlaceHeldTheLongestIdleGivesWayAtOnce) {
  RunningStage running(3, 2);
  std::vector<int> held;
  for (std::size_t i = 0; i < 3; ++i) {
    held.push_back(running.source.Connect());
    ASSERT_TRUE(Eventually([&] { return running.stage.Held() == i + 1; }))
        << "accepted in turn: " << i << " held " << running.stage.Held();
  }
  const int newest = running.source.Connect();
  ASSERT_EQ(::send(newest, "!", 1, 0), 1);
  EXPECT_EQ(Answer(newest), "ok") << "served in place of the longest idle";
  EXPECT_TRUE(Closed(held[0])) << "the longest idle gave way";
  EXPECT_TRUE(StillOpen(held[1]));
  EXPECT_TRUE(StillOpen(held[2]));
  running.Stop();
  for (const int fd : held) ::close(fd);
  ::close(newest);
}

// Lingers far longer than any test runs, so only a recall, the peer's bytes or a deadline end one.
constexpr int kLingerForTheTest = 600 * 1000;

TEST(WaitingStage, ALingeringWorkerServesTheNextBytesAndGivesWayToAConnectionWithNoWorker) {
  RunningStage running(256, 2, kLingerForTheTest);
  ASSERT_TRUE(Eventually([&] { return running.stage.IdleWorkers() == 2; }));
  const int first = running.source.Connect();
  ASSERT_EQ(::send(first, "a", 1, 0), 1);
  ASSERT_TRUE(Eventually([&] { return running.stage.Lingering() == 1; })) << "the other worker is idle";
  ASSERT_EQ(::send(first, "b!", 2, 0), 2);
  EXPECT_EQ(Answer(first), "ok");
  EXPECT_EQ(running.source.Steps().back(), "done:ab!");

  // One worker lingers, the other is held in a step: a connection that becomes ready recalls the
  // lingering one, whose own connection goes back to the stage and is served when its bytes come.
  ASSERT_TRUE(Eventually([&] { return running.stage.IdleWorkers() == 2 && running.stage.Held() == 0; }));
  const int lingered = running.source.Connect();
  ASSERT_EQ(::send(lingered, "a", 1, 0), 1);
  ASSERT_TRUE(Eventually([&] { return running.stage.Lingering() == 1; }));
  const int busy = running.source.Connect();
  ASSERT_EQ(::send(busy, "#", 1, 0), 1);
  ASSERT_TRUE(Eventually([&] {
    const auto steps = running.source.Steps();
    return !steps.empty() && steps.back() == "gated:#";
  }));
  const int ready = running.source.Connect();
  ASSERT_EQ(::send(ready, "!", 1, 0), 1);
  EXPECT_EQ(Answer(ready), "ok") << "served while the other worker is still held";
  EXPECT_EQ(running.stage.Lingering(), 0U);
  ASSERT_EQ(::send(lingered, "b!", 2, 0), 2);
  EXPECT_EQ(Answer(lingered), "ok") << "given back and served again";
  running.source.gate.Open();
  ASSERT_EQ(::send(busy, "!", 1, 0), 1);
  EXPECT_EQ(Answer(busy), "ok");
  running.Stop();
  for (const int fd : {first, lingered, busy, ready}) ::close(fd);
}

TEST(WaitingStage, ADeadlineEndsAConnectionAWorkerLingersOn) {
  ServerTimings timings;
  timings.connectionMilliseconds = 200;
  RunningStage running(256, 2, kLingerForTheTest, timings);
  ASSERT_TRUE(Eventually([&] { return running.stage.IdleWorkers() == 2; }));
  const int silent = running.source.Connect();
  ASSERT_EQ(::send(silent, "a", 1, 0), 1);
  ASSERT_TRUE(Eventually([&] { return running.stage.Lingering() == 1; }));
  EXPECT_TRUE(Closed(silent)) << "shut down by its deadline, then closed";
  EXPECT_TRUE(Eventually([&] { return running.stage.Lingering() == 0 && running.stage.Held() == 0; }));
  running.Stop();
  ::close(silent);
}

}  // namespace
}  // namespace tavrin::testing
