#pragma once
#include <cstdio>
#include <memory>

#include "logonui_views.h"

namespace tavrin::logonui {

// One JSON object per line, "event" first, flushed at once.
std::unique_ptr<EventWriter> MakeJsonEventWriter(std::FILE* out);

}  // namespace tavrin::logonui
