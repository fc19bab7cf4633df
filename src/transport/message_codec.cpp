#include "transport/message_codec.h"

#include <cstring>
#include <memory>

#include "base/secure_deleters.h"
#include "platform/secure_wipe.h"
#include "transport/receive_codes.h"

namespace tavrin {

namespace {

void PutBigEndian(std::uint32_t value, unsigned char out[4]) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

std::uint32_t GetBigEndian(const unsigned char in[4]) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
         std::uint32_t{in[3]};
}

bool WriteLength(ByteStream& stream, std::uint32_t value) {
  unsigned char bytes[4];
  PutBigEndian(value, bytes);
  return stream.WriteBytes(bytes, 4, false, nullptr) == 4;
}

// Reads a 4-byte length and checks it against the per-part limit and the message budget.
bool ReadLength(ByteStream& stream, std::size_t* budget, std::uint32_t& out) {
  unsigned char bytes[4];
  if (stream.ReadBytes(bytes, 4, nullptr) != 4) return false;
  out = GetBigEndian(bytes);
  if (out > kMaxFieldPartLength) return false;
  if (budget != nullptr) {
    const std::size_t cost = 4 + std::size_t{out};
    if (cost > *budget) return false;
    *budget -= cost;
  }
  return true;
}

CommField FailedField() {
  CommField field;
  field.name = kCommunicationErrorName;
  return field;
}

}  // namespace

bool WriteField(ByteStream& stream, const CommField& field, bool last, const SocketAddress* peer) {
  if (field.name.size() > kMaxFieldPartLength) return false;
  const auto nameLength = static_cast<std::uint32_t>(field.name.size());
  if (!WriteLength(stream, nameLength)) return false;
  if (stream.WriteBytes(field.name.data(), static_cast<int>(nameLength), false, nullptr) !=
      static_cast<int>(nameLength)) {
    return false;
  }

  std::int32_t valueLength = field.type == CommFieldType::String ? field.length - 1 : field.length;
  if (valueLength < 0) return false;
  if (field.type == CommFieldType::Int) {
    std::int32_t value = 0;
    if (!field.GetInt(value)) return false;
    if (!WriteLength(stream, 4)) return false;
    unsigned char bytes[4];
    PutBigEndian(static_cast<std::uint32_t>(value), bytes);
    return stream.WriteBytes(bytes, 4, last, peer) == 4;
  }
  if (valueLength > 0 && !field.data) return false;
  if (!WriteLength(stream, static_cast<std::uint32_t>(valueLength))) return false;
  return stream.WriteBytes(field.data.get(), valueLength, last, peer) == valueLength;
}

bool WriteMessage(ByteStream& stream, const CommMessage& message, const SocketAddress* peer) {
  if (message.empty()) return false;
  CommField count;
  count.SetInt(kFieldCountName, static_cast<std::int32_t>(message.size() + 1));
  if (!WriteField(stream, count, false, nullptr)) return false;
  std::size_t remaining = message.size();
  for (const auto& entry : message) {
    --remaining;
    if (!WriteField(stream, entry.second, remaining == 0, peer)) return false;
  }
  return true;
}

CommField ReadField(ByteStream& stream, std::size_t* budget) {
  std::uint32_t nameLength = 0;
  if (!ReadLength(stream, budget, nameLength)) return FailedField();
  // One spare byte so the name ends at its first zero byte, as a C string would.
  auto nameBuffer = std::make_unique<char[]>(std::size_t{nameLength} + 1);
  if (stream.ReadBytes(nameBuffer.get(), static_cast<int>(nameLength), nullptr) != static_cast<int>(nameLength)) {
    return FailedField();
  }
  nameBuffer[nameLength] = '\0';
  std::string name(nameBuffer.get());
  nameBuffer.reset();

  std::uint32_t valueLength = 0;
  if (!ReadLength(stream, budget, valueLength)) return FailedField();
  std::unique_ptr<unsigned char[], SecureArrayDeleter<unsigned char>> value(
      new unsigned char[valueLength == 0 ? 1 : valueLength], SecureArrayDeleter<unsigned char>{valueLength});
  if (stream.ReadBytes(value.get(), static_cast<int>(valueLength), nullptr) != static_cast<int>(valueLength)) {
    return FailedField();
  }
  CommField field;
  field.name = std::move(name);
  field.SetData(value.release(), static_cast<std::int32_t>(valueLength), CommFieldType::Bytes);
  return field;
}

ReceiveCode ReceiveStreamMessage(ByteStream& stream, CommMessage& out) {
  std::size_t budget = kMaxReceivedMessageBytes;
  CommField count = ReadField(stream, &budget);
  if (count.name == kCommunicationErrorName) return ReceiveCode::CommunicationError;
  if (count.name != kFieldCountName) return ReceiveCode::NoFieldCount;
  std::int32_t announced = 0;
  if (!count.GetInt(announced)) return ReceiveCode::CommunicationError;

  CommMessage message;
  message[kFieldCountName] = count;
  for (std::int64_t i = 1; i < std::int64_t{announced}; ++i) {
    CommField field = ReadField(stream, &budget);
    if (field.name == kCommunicationErrorName) return ReceiveCode::CommunicationError;
    std::string name = field.name;
    message[name] = std::move(field);
  }
  out = std::move(message);
  return ReceiveCode::Ok;
}

}  // namespace tavrin
