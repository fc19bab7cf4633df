#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace tavrin {

// How a field's value is stored and written. Not transmitted: every received field is Bytes.
enum class CommFieldType : std::int32_t {
  Bytes = 0,   // raw bytes
  Char = 1,    // one byte, allocated as a single object
  Int = 2,     // a signed 32-bit integer in host order, allocated as a single std::int32_t; sent big-endian
  String = 3,  // text plus one stored zero byte; sent without the zero byte
};

// One named value. Copies share the value buffer, which is wiped when its last owner goes.
struct CommField {
  std::string name;
  std::shared_ptr<unsigned char> data;
  std::int32_t length = 0;
  CommFieldType type = CommFieldType::Bytes;

  // Makes this a named Int holding value.
  void SetInt(const std::string& fieldName, std::int32_t value);
  // Takes ownership of buffer (may be null): `new std::int32_t` for Int, `new unsigned char` for
  // Char, `new unsigned char[length]` otherwise. The previous buffer goes through its own deleter.
  void SetData(unsigned char* buffer, std::int32_t bufferLength, CommFieldType bufferType);

  // Fails when length is below 4 or the type is neither Int nor Bytes. Bytes are read big-endian.
  bool GetInt(std::int32_t& out) const;
  // Fails when there is no data, length is not above 0, or the type is neither String nor Bytes.
  // A String field's result includes its stored zero byte.
  bool GetString(std::string& out) const;
};

// Field name to field; names are unique and the order carries no meaning.
using CommMessage = std::unordered_map<std::string, CommField>;

// A value buffer for an Int field, in the allocation form SetData expects for that type.
unsigned char* NewIntBuffer(std::int32_t value);

}  // namespace tavrin
