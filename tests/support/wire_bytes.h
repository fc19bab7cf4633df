#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::testing {

// Builders for hand-made wire bytes, so a test states the bytes a peer sends.
inline std::string BigEndian32(std::uint32_t value) {
  return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                     static_cast<char>(value)};
}

inline std::string WireField(const std::string& name, const std::string& value) {
  return BigEndian32(static_cast<std::uint32_t>(name.size())) + name +
         BigEndian32(static_cast<std::uint32_t>(value.size())) + value;
}

// A whole message: the count field, then the given fields in the given order.
inline std::string WireMessage(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out = WireField("fieldCount", BigEndian32(static_cast<std::uint32_t>(fields.size() + 1)));
  for (const auto& field : fields) out += WireField(field.first, field.second);
  return out;
}

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace tavrin::testing
