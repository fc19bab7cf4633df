#pragma once
#include <string>
#include <vector>

namespace tavrin::logonui {

// A tile image's pixels: rows top-down, red, green, blue per pixel.
struct TileImage {
  long width = 0;
  long height = 0;
  std::vector<unsigned char> rgb;
};

// The image as lines of block characters, columns characters wide, for a terminal. With color each
// character is a half block in 24-bit color (two pixel rows per line); without, a shade block by
// brightness (one character cell covers twice as many rows as columns, as terminal cells are tall).
std::vector<std::string> RenderBlocks(const TileImage& image, int columns, bool color);

}  // namespace tavrin::logonui
