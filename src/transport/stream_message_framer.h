#pragma once
#include <cstddef>
#include <cstdint>

#include "base/secret_bytes.h"
#include "transport/comm_field.h"
#include "transport/receive_codes.h"

namespace tavrin {

// Gathers one stream message as its bytes arrive, in pieces of any size, and never takes a byte past
// the message's end: a TLS handshake that follows a request stays in the socket. It follows the
// length prefixes only far enough to find where the message ends (the codec's limits end it early,
// at the length the codec refuses); decoding the gathered bytes is the codec's, so every limit and
// error code is the codec's own. The bytes are wiped: a message may hold a password.
class StreamMessageFramer {
 public:
  // How many bytes to read next: up to the next length or body boundary; 0 once the message is whole.
  std::size_t Wanted() const noexcept { return complete_ ? 0 : need_ - partGot_; }
  bool Complete() const noexcept { return complete_; }
  // Takes bytes of the message from the front of bytes, up to its end; returns how many it took.
  std::size_t Take(const unsigned char* bytes, std::size_t count);
  // Decodes the whole message (ReceiveStreamMessage) and starts over for the next one.
  ReceiveCode Decode(CommMessage& out);
  // Drops what was gathered (a failed read) and starts over.
  void Reset() noexcept;

 private:
  // The current part (a 4-byte length, or the body it announced) is whole.
  void PartDone();
  // The field that just ended was the first: whether it announces a usable count.
  void FirstFieldDone();
  // Whether the field that just ended bears the name the codec gives a failed read.
  bool NamedAsAFailure() const;

  SecretBytes gathered_;
  std::size_t reserved_ = 0;
  std::size_t budget_ = 0;      // left of the message's budget, as the codec counts it
  std::size_t fieldStart_ = 0;  // where the current field's bytes begin
  std::uint32_t need_ = 4;      // the current part's size
  std::uint32_t partGot_ = 0;   // of it gathered
  int part_ = 0;                // 0 name length, 1 name, 2 value length, 3 value
  bool started_ = false;
  bool firstField_ = true;
  std::int64_t fieldsLeft_ = 0;  // after the first field
  bool complete_ = false;
};

}  // namespace tavrin
