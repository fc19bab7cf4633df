#include "commands/command_fields.h"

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

CommandCode ReadTextField(const CommMessage& request, const char* name, std::string& out) {
  const auto found = request.find(name);
  if (found == request.end()) return CommandCode::MissingField;
  return found->second.GetString(out) ? CommandCode::Ok : CommandCode::UnusableField;
}

std::span<const unsigned char> FieldBytes(const CommMessage& request, const char* name) {
  const auto found = request.find(name);
  if (found == request.end() || !found->second.data || found->second.length <= 0) return {};
  return {found->second.data.get(), static_cast<std::size_t>(found->second.length)};
}

}  // namespace tavrin
