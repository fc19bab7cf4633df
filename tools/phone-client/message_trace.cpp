#include "message_trace.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/utf16le.h"

namespace tavrin::phone {

namespace {

bool IsSecret(const std::string& name) { return name == "password" || name == "authKey"; }
bool IsInteger(const std::string& name) { return name == "fieldCount" || name == "errorCode"; }
// Account names travel as UTF-16LE.
bool IsUtf16(const std::string& name) { return name == "account" || name == "newAccount"; }

// Valid UTF-8 with no control character but line breaks and tabs.
bool IsText(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    if (length == 1 && lead < 0x20 && lead != '\n' && lead != '\r' && lead != '\t') return false;
    if (lead == 0x7F) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char pair[3];
  for (const char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    out += pair;
  }
  return out;
}

// UTF-16LE bytes as UTF-8; false for an odd length or a broken surrogate pair.
bool Utf16LeToUtf8(std::string_view bytes, std::string& out) {
  if (bytes.size() % 2 != 0) return false;
  const std::u16string units = DecodeUtf16Le({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  out.clear();
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t unit = units[i];
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (i + 1 >= units.size()) return false;
      const std::uint32_t low = units[i + 1];
      if (low < 0xDC00 || low >= 0xE000) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      return false;
    }
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < 0x10000) {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (unit >> 18));
      out += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return true;
}

}  // namespace

std::string DescribeFieldValue(const std::string& name, const std::string& value) {
  if (IsSecret(name)) return "(masked)";
  if (IsInteger(name) && value.size() == 4) {
    const std::uint32_t raw = (std::uint32_t{static_cast<unsigned char>(value[0])} << 24) |
                              (std::uint32_t{static_cast<unsigned char>(value[1])} << 16) |
                              (std::uint32_t{static_cast<unsigned char>(value[2])} << 8) |
                              std::uint32_t{static_cast<unsigned char>(value[3])};
    return "integer " + std::to_string(static_cast<std::int32_t>(raw));
  }
  std::string decoded;
  if (IsUtf16(name) && Utf16LeToUtf8(value, decoded) && IsText(decoded)) return "UTF-16LE text " + Quoted(decoded);
  if (IsText(value)) return "text " + Quoted(value);
  return "binary " + Hex(value);
}

void MessageTrace::Message(const char* direction, const WireMessage& message) const {
  if (out_ == nullptr) return;
  *out_ << direction << ", " << message.size() << " fields\n";
  for (const auto& [name, value] : message) {
    *out_ << "  " << name << " (" << value.size() << (value.size() == 1 ? " byte): " : " bytes): ")
          << DescribeFieldValue(name, value) << "\n";
  }
  out_->flush();
}

void MessageTrace::Note(const std::string& text) const {
  if (out_ == nullptr) return;
  *out_ << "== " << text << "\n";
  out_->flush();
}

}  // namespace tavrin::phone
