#include "transport/comm_channel.h"

#include <openssl/ssl.h>

#include <cstring>

#include "base/secret_bytes.h"
#include "platform/secure_wipe.h"
#include "transport/message_codec.h"
#include "transport/receive_codes.h"

namespace tavrin {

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

int CommChannel::ReceiveMessage(CommMessage& out, SocketAddress* peer) {
  if (mode_ == TransportMode::None) return kReceiveNoTransport;
  if (mode_ == TransportMode::Udp) {
    unsigned char datagram[kDatagramCapacity];
    const int got = ReadBytes(datagram, kDatagramCapacity, peer);
    SecureWipe(datagram, sizeof datagram);
    if (got < 0) return kReceiveDatagramFailed;
    out.clear();
    return kReceiveOk;
  }
  const int result = ReceiveStreamMessage(*this, out);
  if (result == kReceiveOk && watch_ != nullptr) watch_->MessageReceived();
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
