#pragma once
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::phone {

// One message as it travels: its fields in wire order, each name with its value's bytes.
using WireMessage = std::vector<std::pair<std::string, std::string>>;

// --trace: every message sent and received, one line per field with its name, length and value
// (texts as text, integers as numbers, binary as hex; the password and authKey masked), and the
// marks of the connection's steps. Writes nothing when it has no stream.
class MessageTrace {
 public:
  explicit MessageTrace(std::ostream* out = nullptr) : out_(out) {}

  bool On() const { return out_ != nullptr; }
  void Message(const char* direction, const WireMessage& message) const;
  void Note(const std::string& text) const;

 private:
  std::ostream* out_;
};

// The value as a trace line shows it.
std::string DescribeFieldValue(const std::string& name, const std::string& value);

}  // namespace tavrin::phone
