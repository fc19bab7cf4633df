#pragma once
#include <cstddef>

#include "platform/winapi/windows_types.h"
#include "resources/resource_ids.h"

namespace tavrin {

// The tile image is bitmap resource 101 of the module: 192 by 192 pixels, 24 bits per pixel, drawn
// by draw_tile.py. The Windows module carries it in its resources (tavrin.rc).
inline constexpr WORD kTileBitmapId = IDB_TILE_IMAGE;
inline constexpr long kTileBitmapSide = 192;
inline constexpr int kTileBitmapBitsPerPixel = 24;

#if !defined(_WIN32)
// The Linux build embeds tile.bmp's bytes instead; the module registers them with the stand-in
// runtime as its bitmap kTileBitmapId when it is loaded.
extern const unsigned char kTileBitmapFile[];
extern const std::size_t kTileBitmapFileSize;
#endif

}  // namespace tavrin
