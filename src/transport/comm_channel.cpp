#include "transport/comm_channel.h"

#include <openssl/ssl.h>

#include <cstring>

#include "base/secret_bytes.h"
#include "platform/secure_wipe.h"
#include "transport/message_codec.h"
#include "transport/receive_codes.h"

namespace tavrin {

namespace {

// Room for one peek at a clear request: a pairing request with its PEM certificate fits.
constexpr int kPeekBytes = 4096;

// Bytes peeked from a stream, read as a stream that ends where they end.
class PeekedBytes final : public ByteStream {
 public:
  PeekedBytes(const unsigned char* bytes, int size) noexcept : bytes_(bytes), size_(size) {}
  int ReadBytes(void* buffer, int n, SocketAddress*) override {
    if (n < 0 || n > size_ - used_) return -1;
    if (n != 0) std::memcpy(buffer, bytes_ + used_, static_cast<std::size_t>(n));
    used_ += n;
    return n;
  }
  int WriteBytes(const void*, int, bool, const SocketAddress*) override { return -1; }
  int Used() const noexcept { return used_; }

 private:
  const unsigned char* bytes_;
  int size_;
  int used_ = 0;
};

}  // namespace

CommChannel::~CommChannel() { DropDatagram(); }

void CommChannel::DropDatagram() noexcept {
  SecureWipe(datagram_, static_cast<std::size_t>(buffered_));
  buffered_ = 0;
}

int CommChannel::ReadBytes(void* buffer, int n, SocketAddress* peer) {
  if (mode_ == TransportMode::None || n < 0) return -1;
  // An empty field's value: nothing to read, whatever the transport. A receive of zero bytes would
  // wait on Linux for more data that a phone which sent its whole request never sends.
  if (n == 0 && mode_ != TransportMode::Udp) return 0;
  if (mode_ == TransportMode::Tls) {
    if (tls_ == nullptr) return -1;
    int got = 0;
    while (got < n) {
      const int r = SSL_read(tls_, static_cast<unsigned char*>(buffer) + got, n - got);
      if (r <= 0) return r;
      got += r;
    }
    return got;
  }
  if (socket_ == kInvalidSocket) return -1;
  if (mode_ == TransportMode::Udp) return SocketReceiveFrom(socket_, buffer, n, peer);
  return SocketReceive(socket_, buffer, n, true);
}

int CommChannel::WriteBytes(const void* bytes, int n, bool last, const SocketAddress* peer) {
  if (mode_ == TransportMode::None || n < 0) return -1;
  if (mode_ == TransportMode::Tls) {
    if (tls_ == nullptr) return -1;
    if (n == 0) return 0;
    return SSL_write(tls_, bytes, n);
  }
  if (socket_ == kInvalidSocket) return -1;
  if (mode_ != TransportMode::Udp) return SocketSend(socket_, bytes, n);

  // A message that does not fit one datagram is dropped whole.
  if (buffered_ + n > kDatagramCapacity) {
    DropDatagram();
    return -1;
  }
  if (n != 0) std::memcpy(datagram_ + buffered_, bytes, static_cast<std::size_t>(n));
  buffered_ += n;
  if (!last) return n;
  int sent = -1;
  if (peer != nullptr) sent = SocketSendTo(socket_, datagram_, buffered_, *peer);
  const bool ok = sent == buffered_;
  DropDatagram();
  return ok ? n : -1;
}

ReceiveCode CommChannel::ReceiveMessage(CommMessage& out, SocketAddress* peer) {
  if (mode_ == TransportMode::None) return ReceiveCode::NoTransport;
  if (mode_ == TransportMode::Udp) {
    unsigned char datagram[kDatagramCapacity];
    const int got = ReadBytes(datagram, kDatagramCapacity, peer);
    SecureWipe(datagram, sizeof datagram);
    if (got < 0) return ReceiveCode::DatagramFailed;
    out.clear();
    return ReceiveCode::Ok;
  }
  const bool peekable = mode_ == TransportMode::Tcp || mode_ == TransportMode::Tls;
  std::optional<ReceiveCode> arrived;
  if (peekable) arrived = ReceiveArrivedMessage(out);
  const ReceiveCode result = arrived ? *arrived : ReceiveStreamMessage(*this, out);
  if (result == ReceiveCode::Ok && watch_ != nullptr) watch_->MessageReceived();
  return result;
}

std::optional<ReceiveCode> CommChannel::ReceiveArrivedMessage(CommMessage& out) {
  const bool tls = mode_ == TransportMode::Tls;
  if (tls ? tls_ == nullptr : socket_ == kInvalidSocket) return std::nullopt;
  unsigned char peeked[kPeekBytes];
  // Under TLS a peek gives the decrypted bytes of the record at hand.
  const int got = tls ? SSL_peek(tls_, peeked, kPeekBytes) : SocketPeek(socket_, peeked, kPeekBytes);
  // A failed wait (the idle bound, a deadline's shutdown, a closed connection) is the failed read
  // it would be below.
  if (got < 0 || (tls && got == 0)) return ReceiveCode::CommunicationError;
  std::optional<ReceiveCode> result;
  PeekedBytes bytes(peeked, got);
  CommMessage message;
  if (got > 0 && ReceiveStreamMessage(bytes, message) == ReceiveCode::Ok) {
    // Only the message's own bytes leave the socket: a TLS handshake may follow them.
    const int used = bytes.Used();
    result = ReadBytes(peeked, used, nullptr) == used ? ReceiveCode::Ok : ReceiveCode::CommunicationError;
    if (result == ReceiveCode::Ok) out = std::move(message);
  }
  SecureWipe(peeked, static_cast<std::size_t>(got));  // only the bytes the peek wrote
  return result;
}

namespace {

// Collects a message's writes in one wiped buffer: a message may hold a password.
class CollectingStream final : public ByteStream {
 public:
  int ReadBytes(void*, int, SocketAddress*) override { return -1; }
  int WriteBytes(const void* bytes, int n, bool, const SocketAddress*) override {
    if (n < 0) return -1;
    collected.Append(bytes, static_cast<std::size_t>(n));
    return n;
  }
  SecretBytes collected;
};

}  // namespace

bool CommChannel::SendMessage(const CommMessage& message, const SocketAddress* peer) {
  if (mode_ == TransportMode::None) return false;
  if (mode_ == TransportMode::Udp) return WriteMessage(*this, message, peer);
  // On a stream the message goes out in one write: a write per length and per body would meet
  // Nagle's algorithm and the peer's delayed acknowledgement, costing tens of milliseconds a reply.
  CollectingStream stream;
  if (!WriteMessage(stream, message, peer)) return false;
  const auto size = static_cast<int>(stream.collected.size());
  return WriteBytes(stream.collected.data(), size, true, peer) == size;
}

bool CommChannel::WriteField(const CommField& field, bool last, const SocketAddress* peer) {
  return tavrin::WriteField(*this, field, last, peer);
}

CommField CommChannel::ReadField() { return tavrin::ReadField(*this); }

}  // namespace tavrin
