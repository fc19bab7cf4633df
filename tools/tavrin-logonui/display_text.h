#pragma once
#include <string>

#include "platform/wide_text.h"

namespace tavrin::logonui {

// UTF-16 text as the host shows it: UTF-8 in which a surrogate pair is its one code point and a
// lone surrogate one U+FFFD. (The module's ToUtf8 keeps each unit apart, which no reader of the
// host's output can decode.)
std::string DisplayUtf8(const WideString& text);

}  // namespace tavrin::logonui
