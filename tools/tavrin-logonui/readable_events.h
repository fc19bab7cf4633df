#pragma once
#include <cstdio>
#include <memory>

#include "logonui_views.h"

namespace tavrin::logonui {

// The tile as LogonUI would show it when selected, and the events in words. With color the tile
// image is drawn in 24-bit color, else in shade blocks.
std::unique_ptr<EventWriter> MakeReadableEventWriter(std::FILE* out, bool color);

}  // namespace tavrin::logonui
