// The tile image as it is embedded: an uncompressed BMP of 192 by 192 pixels at 24 bits per pixel.
#include <gtest/gtest.h>

#include <cstdint>

#include "resources/tile_bitmap.h"

namespace tavrin {
namespace {

std::uint32_t Le32(std::size_t at) {
  return static_cast<std::uint32_t>(kTileBitmapFile[at]) | static_cast<std::uint32_t>(kTileBitmapFile[at + 1]) << 8 |
         static_cast<std::uint32_t>(kTileBitmapFile[at + 2]) << 16 |
         static_cast<std::uint32_t>(kTileBitmapFile[at + 3]) << 24;
}
std::uint16_t Le16(std::size_t at) {
  return static_cast<std::uint16_t>(kTileBitmapFile[at] | kTileBitmapFile[at + 1] << 8);
}

TEST(TileBitmap, IsA192By192Bmp24BitsPerPixel) {
  constexpr std::size_t kRowBytes = 192 * 3;  // already a multiple of 4
  ASSERT_EQ(kTileBitmapFileSize, 54 + kRowBytes * 192);
  EXPECT_EQ(kTileBitmapFile[0], 'B');
  EXPECT_EQ(kTileBitmapFile[1], 'M');
  EXPECT_EQ(Le32(2), kTileBitmapFileSize) << "file size field";
  EXPECT_EQ(Le32(10), 54u) << "pixels follow the two headers";
  EXPECT_EQ(Le32(14), 40u) << "BITMAPINFOHEADER";
  EXPECT_EQ(static_cast<std::int32_t>(Le32(18)), kTileBitmapSide);
  EXPECT_EQ(static_cast<std::int32_t>(Le32(22)), kTileBitmapSide) << "positive: rows bottom-up";
  EXPECT_EQ(Le16(26), 1) << "planes";
  EXPECT_EQ(Le16(28), kTileBitmapBitsPerPixel);
  EXPECT_EQ(Le32(30), 0u) << "BI_RGB, uncompressed";
  EXPECT_EQ(kTileBitmapId, 101);
}

}  // namespace
}  // namespace tavrin
