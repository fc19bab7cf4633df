#include "transport/stream_message_framer.h"

#include <algorithm>
#include <cstring>

#include "transport/byte_stream.h"
#include "transport/message_codec.h"

namespace tavrin {

namespace {

// The gathered bytes, read as a stream that ends where they end.
class GatheredBytes final : public ByteStream {
 public:
  GatheredBytes(const unsigned char* bytes, std::size_t size) noexcept : bytes_(bytes), size_(size) {}
  int ReadBytes(void* buffer, int n, SocketAddress*) override {
    if (n < 0 || static_cast<std::size_t>(n) > size_ - used_) return -1;
    if (n != 0) std::memcpy(buffer, bytes_ + used_, static_cast<std::size_t>(n));
    used_ += static_cast<std::size_t>(n);
    return n;
  }
  int WriteBytes(const void*, int, bool, const SocketAddress*) override { return -1; }

 private:
  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t used_ = 0;
};

std::uint32_t BigEndianAt(const unsigned char* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
         std::uint32_t{in[3]};
}

}  // namespace

std::size_t StreamMessageFramer::Take(const unsigned char* bytes, std::size_t count) {
  if (!started_) {
    started_ = true;
    budget_ = kMaxReceivedMessageBytes;
  }
  std::size_t taken = 0;
  while (!complete_ && taken < count) {
    const std::size_t piece = std::min<std::size_t>(need_ - partGot_, count - taken);
    // Room grows by doubling, so a long message is copied a few times, not once per piece.
    if (gathered_.size() + piece > reserved_) {
      reserved_ = std::max<std::size_t>({reserved_ * 2, gathered_.size() + piece, 1024});
      gathered_.Reserve(reserved_);
    }
    gathered_.Append(bytes + taken, piece);
    taken += piece;
    partGot_ += static_cast<std::uint32_t>(piece);
    if (partGot_ == need_) PartDone();
  }
  return taken;
}

void StreamMessageFramer::PartDone() {
  // A part of zero bytes is done at once; the loop runs until a part needs bytes.
  for (;;) {
    partGot_ = 0;
    if (part_ == 0 || part_ == 2) {
      const std::uint32_t length = BigEndianAt(gathered_.data() + gathered_.size() - 4);
      const std::size_t cost = 4 + std::size_t{length};
      // The codec stops at this length: the message ends here for it.
      if (length > kMaxFieldPartLength || cost > budget_) {
        complete_ = true;
        return;
      }
      budget_ -= cost;
      need_ = length;
      ++part_;
      if (need_ != 0) return;
      continue;
    }
    if (part_ == 1) {
      part_ = 2;
      need_ = 4;
      return;
    }
    // The field's value is whole.
    if (firstField_) {
      firstField_ = false;
      FirstFieldDone();
    } else if (NamedAsAFailure()) {
      fieldsLeft_ = 0;  // the codec takes a field of the failure's name for a failed read and stops
    } else {
      --fieldsLeft_;
    }
    if (fieldsLeft_ <= 0) {
      complete_ = true;
      return;
    }
    part_ = 0;
    need_ = 4;
    fieldStart_ = gathered_.size();
    return;
  }
}

bool StreamMessageFramer::NamedAsAFailure() const {
  // The name as the codec reads it: up to its first zero byte.
  const unsigned char* name = gathered_.data() + fieldStart_ + 4;
  const std::size_t length = BigEndianAt(gathered_.data() + fieldStart_);
  const auto* end = static_cast<const unsigned char*>(std::memchr(name, 0, length));
  const std::size_t used = end == nullptr ? length : static_cast<std::size_t>(end - name);
  const std::size_t failure = std::strlen(kCommunicationErrorName);
  return used == failure && std::memcmp(name, kCommunicationErrorName, failure) == 0;
}

void StreamMessageFramer::FirstFieldDone() {
  GatheredBytes first(gathered_.data() + fieldStart_, gathered_.size() - fieldStart_);
  const CommField count = ReadField(first);
  std::int32_t announced = 0;
  // Not a usable count: the codec refuses the message with this field alone.
  fieldsLeft_ = count.name == kFieldCountName && count.GetInt(announced) ? std::int64_t{announced} - 1 : 0;
}

ReceiveCode StreamMessageFramer::Decode(CommMessage& out) {
  GatheredBytes whole(gathered_.data(), gathered_.size());
  const ReceiveCode result = ReceiveStreamMessage(whole, out);
  Reset();
  return result;
}

void StreamMessageFramer::Reset() noexcept {
  gathered_.Clear();
  reserved_ = 0;
  fieldStart_ = 0;
  need_ = 4;
  partGot_ = 0;
  part_ = 0;
  started_ = false;
  firstField_ = true;
  fieldsLeft_ = 0;
  complete_ = false;
}

}  // namespace tavrin
