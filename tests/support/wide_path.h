#pragma once
#include <filesystem>

#include "platform/wide_text.h"

namespace tavrin::testing {

inline WideString WidePath(const std::filesystem::path& path) {
  WideString wide;
  FromUtf8(path.string(), wide);
  return wide;
}

}  // namespace tavrin::testing
