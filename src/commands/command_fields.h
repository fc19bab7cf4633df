#pragma once
#include <span>
#include <string>

#include "commands/command_codes.h"
#include "transport/comm_field.h"

namespace tavrin {

// The first byte of a field used as a command: present, length above 0, data, type Bytes or Char.
bool CommandByte(const CommMessage& message, const std::string& name, unsigned char& out);

// Ok when the field is present and readable as text, else MissingField or UnusableField.
CommandCode ReadTextField(const CommMessage& request, const char* name, std::string& out);

// The field's bytes; empty when it is missing or holds none.
std::span<const unsigned char> FieldBytes(const CommMessage& request, const char* name);

}  // namespace tavrin
