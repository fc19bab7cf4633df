#include "transport/comm_field.h"

#include <cstring>

#include "base/secure_deleters.h"

namespace tavrin {

unsigned char* NewIntBuffer(std::int32_t value) { return reinterpret_cast<unsigned char*>(new std::int32_t(value)); }

void CommField::SetInt(const std::string& fieldName, std::int32_t value) {
  name = fieldName;
  SetData(NewIntBuffer(value), 4, CommFieldType::Int);
}

void CommField::SetData(unsigned char* buffer, std::int32_t bufferLength, CommFieldType bufferType) {
  // The deleter is chosen from the type now and carries the length, so the wipe covers the buffer
  // as it was handed over.
  const auto wipeLength = static_cast<std::size_t>(bufferLength < 0 ? 0 : bufferLength);
  switch (bufferType) {
    case CommFieldType::Int:
      data.reset(buffer, SecureDeleter<std::int32_t>{wipeLength > 4 ? 4 : wipeLength});
      break;
    case CommFieldType::Char:
      data.reset(buffer, SecureDeleter<unsigned char>{wipeLength > 1 ? 1 : wipeLength});
      break;
    case CommFieldType::Bytes:
    case CommFieldType::String:
    default:
      data.reset(buffer, SecureArrayDeleter<unsigned char>{wipeLength});
      break;
  }
  length = bufferLength;
  type = bufferType;
}

bool CommField::GetInt(std::int32_t& out) const {
  if (static_cast<std::uint32_t>(length) < 4 || !data) return false;
  if (type == CommFieldType::Int) {
    std::memcpy(&out, data.get(), 4);
    return true;
  }
  if (type == CommFieldType::Bytes) {
    const unsigned char* b = data.get();
    out = static_cast<std::int32_t>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                    (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]});
    return true;
  }
  return false;
}

bool CommField::GetString(std::string& out) const {
  if (length <= 0 || !data) return false;
  if (type != CommFieldType::String && type != CommFieldType::Bytes) return false;
  out.assign(reinterpret_cast<const char*>(data.get()), static_cast<std::size_t>(length));
  return true;
}

}  // namespace tavrin
