// Arbitrary bytes as a peer's stream: the decoder must return a code, never crash, leak or read
// past what arrived, and a message it accepts must encode again. The same bytes gathered in pieces
// by the framer of a non-blocking channel must end exactly where the decoder stopped, with its code,
// or, when the decoder ran out of bytes, still be waiting for more.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/memory_stream.h"
#include "transport/message_codec.h"
#include "transport/receive_codes.h"
#include "transport/stream_message_framer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrin::MemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
  tavrin::CommMessage message;
  const tavrin::ReceiveCode code = tavrin::ReceiveStreamMessage(stream, message);
  if (code != tavrin::ReceiveCode::Ok && !message.empty()) __builtin_trap();
  if (code != tavrin::ReceiveCode::Ok && code != tavrin::ReceiveCode::NoFieldCount &&
      code != tavrin::ReceiveCode::CommunicationError) {
    __builtin_trap();
  }
  if (stream.position > stream.input.size()) __builtin_trap();
  if (code == tavrin::ReceiveCode::Ok) {
    tavrin::MemoryStream out;
    message.erase(tavrin::kFieldCountName);
    if (!message.empty() && !tavrin::WriteMessage(out, message, nullptr)) __builtin_trap();
  }

  tavrin::StreamMessageFramer framer;
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 16;
  std::size_t taken = 0;
  while (!framer.Complete() && taken < size) {
    const std::size_t offered = std::min(piece, size - taken);
    const std::size_t took = framer.Take(data + taken, offered);
    if (took > offered || (took < offered && !framer.Complete())) __builtin_trap();
    taken += took;
  }
  if (!framer.Complete()) {
    if (code != tavrin::ReceiveCode::CommunicationError || stream.position != size) __builtin_trap();
    return 0;
  }
  tavrin::CommMessage framed;
  if (taken != stream.position || framer.Decode(framed) != code) __builtin_trap();
  return 0;
}
