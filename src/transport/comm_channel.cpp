#include "transport/comm_channel.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

#include "base/secret_bytes.h"
#include "platform/secure_wipe.h"
#include "transport/message_codec.h"
#include "transport/receive_codes.h"

namespace tavrin {

namespace {

// Room for one peek at what has arrived of a clear request: a pairing request with its PEM
// certificate fits.
constexpr int kPeekBytes = 4096;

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
    for (;;) {
      const int sent = SSL_write(tls_, bytes, n);
      if (sent > 0 || !nonBlocking_) return sent;
      // A write that would wait is tried again, with the same bytes, once the socket is ready.
      const int error = SSL_get_error(tls_, sent);
      if (error == SSL_ERROR_WANT_WRITE && WaitForSocket(kSocketWritable)) continue;
      if (error == SSL_ERROR_WANT_READ && WaitForSocket(kSocketReadable)) continue;
      return -1;
    }
  }
  if (socket_ == kInvalidSocket) return -1;
  if (mode_ != TransportMode::Udp && !nonBlocking_) return SocketSend(socket_, bytes, n);
  if (mode_ != TransportMode::Udp) {
    int done = 0;
    while (done < n) {
      const int sent = SocketSend(socket_, static_cast<const unsigned char*>(bytes) + done, n - done);
      if (sent == kSocketWouldBlock && WaitForSocket(kSocketWritable)) continue;
      if (sent <= 0) return -1;
      done += sent;
    }
    return n;
  }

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
  bool waiting = false;
  if (!GatherMessage(waiting)) {
    if (waiting) return ReceiveCode::Waiting;
    framer_.Reset();
    return ReceiveCode::CommunicationError;
  }
  const ReceiveCode result = framer_.Decode(out);
  if (result == ReceiveCode::Ok && watch_ != nullptr) watch_->MessageReceived();
  return result;
}

bool CommChannel::GatherMessage(bool& waiting) {
  waiting = false;
  const bool tls = mode_ == TransportMode::Tls;
  if (tls ? tls_ == nullptr : socket_ == kInvalidSocket) return false;
  unsigned char piece[kPeekBytes];
  bool gathered = true;
  while (gathered && !framer_.Complete()) {
    const int wanted = static_cast<int>(std::min<std::size_t>(framer_.Wanted(), kPeekBytes));
    int got = 0;
    if (tls) {
      // Read up to the next boundary only: the rest stays in the TLS connection for the next message.
      got = SSL_read(tls_, piece, wanted);
      if (got <= 0) {
        const int error = SSL_get_error(tls_, got);
        waiting = nonBlocking_ && error == SSL_ERROR_WANT_READ;
        if (nonBlocking_ && error == SSL_ERROR_WANT_WRITE && WaitForSocket(kSocketWritable)) continue;
        gathered = false;
      } else {
        framer_.Take(piece, static_cast<std::size_t>(got));
      }
    } else if (mode_ == TransportMode::Tcp) {
      // One peek sees what has arrived, and only the message's own bytes leave the socket: a TLS
      // handshake may follow them.
      got = SocketPeek(socket_, piece, kPeekBytes);
      if (got > 0) {
        const auto taken = static_cast<int>(framer_.Take(piece, static_cast<std::size_t>(got)));
        gathered = SocketReceive(socket_, piece, taken, !nonBlocking_) == taken;
      } else {
        waiting = nonBlocking_ && got == kSocketWouldBlock;
        gathered = false;
      }
      SecureWipe(piece, static_cast<std::size_t>(std::max(got, 0)));
    } else {
      got = SocketReceive(socket_, piece, wanted, false);
      if (got > 0) framer_.Take(piece, static_cast<std::size_t>(got));
      waiting = nonBlocking_ && got == kSocketWouldBlock;
      gathered = got > 0;
    }
  }
  SecureWipe(piece, sizeof piece);
  return gathered;
}

bool CommChannel::WaitForSocket(unsigned wanted) noexcept {
  SocketPoll poll{socket_, wanted, 0};
  return PollSockets(&poll, 1, static_cast<int>(sendWaitMilliseconds_)) > 0 && poll.found != 0;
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
