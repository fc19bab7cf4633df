#include "commands/comp_manage_handler.h"

namespace tavrin {

bool CommandByte(const CommMessage& message, const std::string& name, unsigned char& out) {
  const auto found = message.find(name);
  if (found == message.end()) return false;
  const CommField& field = found->second;
  if (field.length <= 0 || !field.data) return false;
  if (field.type != CommFieldType::Bytes && field.type != CommFieldType::Char) return false;
  out = field.data.get()[0];
  return true;
}

}  // namespace tavrin
