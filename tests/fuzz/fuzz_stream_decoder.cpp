// Arbitrary bytes as a peer's stream: the decoder must return a code, never crash, leak or read
// past what arrived, and a message it accepts must encode again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/memory_stream.h"
#include "transport/message_codec.h"
#include "transport/receive_codes.h"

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
  return 0;
}
