#include "pc_name.h"

namespace tavrin::phone {

std::string PcNameRefusal(const std::string& name) {
  if (name.empty()) return "the PC's label is empty";
  if (name == "." || name == "..") return "the PC's label \"" + name + "\" names a folder, not a PC";
  if (name.size() > 64) return "the PC's label is longer than 64 bytes";
  for (const char c : name) {
    if (c == '/' || c == '\\') return "the PC's label may hold no '/' or '\\'";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "the PC's label may hold no control character";
  }
  return {};
}

}  // namespace tavrin::phone
