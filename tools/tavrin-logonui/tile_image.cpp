#include "tile_image.h"

#include <algorithm>
#include <cstdio>

namespace tavrin::logonui {

namespace {

struct Color {
  unsigned red = 0, green = 0, blue = 0;
};

// The mean color of a box of pixels.
Color Average(const TileImage& image, long x0, long y0, long x1, long y1) {
  unsigned long red = 0, green = 0, blue = 0, count = 0;
  for (long y = y0; y < y1; ++y) {
    for (long x = x0; x < x1; ++x) {
      const auto at = static_cast<std::size_t>((y * image.width + x) * 3);
      red += image.rgb[at];
      green += image.rgb[at + 1];
      blue += image.rgb[at + 2];
      ++count;
    }
  }
  if (count == 0) return {};
  return {static_cast<unsigned>(red / count), static_cast<unsigned>(green / count),
          static_cast<unsigned>(blue / count)};
}

}  // namespace

std::vector<std::string> RenderBlocks(const TileImage& image, int columns, bool color) {
  std::vector<std::string> lines;
  if (image.width <= 0 || image.height <= 0 || columns <= 0 ||
      image.rgb.size() < static_cast<std::size_t>(image.width * image.height * 3)) {
    return lines;
  }
  const long cellWidth = std::max(1L, image.width / columns);
  const long cellHeight = cellWidth * 2;
  const long rows = image.height / cellHeight;
  for (long row = 0; row < rows; ++row) {
    std::string line;
    for (long column = 0; column < columns && (column + 1) * cellWidth <= image.width; ++column) {
      const long x0 = column * cellWidth, x1 = x0 + cellWidth;
      const long y0 = row * cellHeight, y1 = y0 + cellHeight;
      if (color) {
        const Color top = Average(image, x0, y0, x1, y0 + cellWidth);
        const Color bottom = Average(image, x0, y0 + cellWidth, x1, y1);
        char cell[64];
        std::snprintf(cell, sizeof cell, "\x1b[38;2;%u;%u;%um\x1b[48;2;%u;%u;%um\u2580", top.red, top.green, top.blue,
                      bottom.red, bottom.green, bottom.blue);
        line += cell;
      } else {
        const Color mean = Average(image, x0, y0, x1, y1);
        const unsigned brightness = (mean.red * 299 + mean.green * 587 + mean.blue * 114) / 1000;
        static const char* const kShades[] = {" ", "\u2591", "\u2592", "\u2593", "\u2588"};
        line += kShades[std::min(4u, brightness * 5 / 256)];
      }
    }
    if (color) line += "\x1b[0m";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace tavrin::logonui
