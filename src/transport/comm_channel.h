#pragma once
#include <cstdint>
#include <optional>

#include "platform/sockets.h"
#include "transport/byte_stream.h"
#include "transport/comm_field.h"
#include "transport/message_watch.h"
#include "transport/receive_codes.h"
#include "transport/stream_message_framer.h"

typedef struct ssl_st SSL;

namespace tavrin {

enum class TransportMode : std::int32_t {
  None = 0,       // every read and write fails
  Tcp = 1,        // recv with wait-all, send
  Udp = 2,        // recvfrom; writes collected and sent as one datagram on the last write
  Bluetooth = 3,  // an RFCOMM stream, moved as Tcp
  Tls = 4,        // SSL_read until the count is reached, one SSL_write
};

// Largest datagram, sent or received.
inline constexpr int kDatagramCapacity = 508;

// The byte transport of one handler: which socket or TLS connection, in which mode.
class CommChannel final : public ByteStream {
 public:
  CommChannel() = default;
  CommChannel(const CommChannel&) = delete;
  CommChannel& operator=(const CommChannel&) = delete;
  ~CommChannel();

  int ReadBytes(void* buffer, int n, SocketAddress* peer) override;
  int WriteBytes(const void* bytes, int n, bool last, const SocketAddress* peer) override;

  // One message: 0 with the message in out, or -2, 1, 1005, 1006 with out untouched. In Udp mode
  // the datagram is only waited for (its bytes are not decoded) and peer learns its sender. On a
  // non-blocking channel Waiting when the rest of the message has not arrived: the bytes so far are
  // kept, and the next call goes on from them once the socket is readable.
  ReceiveCode ReceiveMessage(CommMessage& out, SocketAddress* peer);
  bool SendMessage(const CommMessage& message, const SocketAddress* peer);
  bool WriteField(const CommField& field, bool last, const SocketAddress* peer);
  CommField ReadField();

  void SetSocket(Socket s) noexcept { socket_ = s; }
  // The socket is non-blocking (its owner made it so): a receive that would wait reports Waiting,
  // and a send that would wait waits for room up to waitMilliseconds (the connection's own bound;
  // its deadline's shut-down ends the wait sooner). Otherwise a would-block is a time-out: failure.
  void SetNonBlocking(std::uint32_t waitMilliseconds) noexcept {
    nonBlocking_ = true;
    sendWaitMilliseconds_ = waitMilliseconds;
  }
  bool NonBlocking() const noexcept { return nonBlocking_; }
  // Waits, within the send bound, until the socket can take bytes (kSocketWritable) or give some
  // (kSocketReadable), or has ended; false on time-out or failure.
  bool WaitForSocket(unsigned wanted) noexcept;
  void SetMode(TransportMode mode) noexcept { mode_ = mode; }
  TransportMode Mode() const noexcept { return mode_; }
  // The connection is not owned; its owner frees it after clearing it here.
  void SetTls(SSL* tls) noexcept { tls_ = tls; }
  SSL* Tls() const noexcept { return tls_; }
  // Borrowed; told of every complete stream message (null: nobody).
  void SetMessageWatch(MessageWatch* watch) noexcept { watch_ = watch; }
  void ReportSessionEnding() noexcept {
    if (watch_ != nullptr) watch_->SessionEnding();
  }
  void ReportSessionProven(const std::string& uuid) noexcept {
    if (watch_ != nullptr) watch_->SessionProven(uuid);
  }
  void ReportNextMessageDue() noexcept {
    if (watch_ != nullptr) watch_->NextMessageDue();
  }
  int Buffered() const noexcept { return buffered_; }
  const unsigned char* DatagramBuffer() const noexcept { return datagram_; }

 private:
  void DropDatagram() noexcept;
  // Gathers the message's bytes that are at hand into the framer: true when it is whole, false with
  // waiting set when the socket has no more now, false otherwise when the read failed.
  bool GatherMessage(bool& waiting);

  unsigned char datagram_[kDatagramCapacity] = {};
  std::int32_t buffered_ = 0;
  SSL* tls_ = nullptr;
  MessageWatch* watch_ = nullptr;
  Socket socket_ = kInvalidSocket;
  TransportMode mode_ = TransportMode::None;
  bool nonBlocking_ = false;
  std::uint32_t sendWaitMilliseconds_ = 0;
  StreamMessageFramer framer_;
};

}  // namespace tavrin
