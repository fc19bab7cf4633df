#pragma once
#include <string>

namespace tavrin::phone {

// A PC's label names a folder inside the phone's folder: it must be a plain file name (not empty,
// not "." or "..", no '/' or '\', no control character), or a label could reach every pairing or
// a folder outside. Empty when name is one; otherwise why not.
std::string PcNameRefusal(const std::string& name);

}  // namespace tavrin::phone
