#include "platform/files.h"

namespace tavrin {

bool PathFitsBuffer(const std::string& utf8Path) { return utf8Path.size() <= kMaxPathUtf8Bytes; }

bool PathFitsBuffer(const WideString& path) { return PathFitsBuffer(ToUtf8(path)); }

}  // namespace tavrin
