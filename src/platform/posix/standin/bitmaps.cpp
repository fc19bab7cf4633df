// Bitmap resources of loaded modules: a .so registers its BMP bytes under a resource id, and
// LoadBitmapW makes a bitmap object of them.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/standin/standin_internal.h"
#include "platform/winapi/system_api.h"

struct HBITMAP__ {
  LONG width = 0;
  LONG height = 0;
  WORD bitsPerPixel = 0;
  LONG rowBytes = 0;
  bool topDown = false;  // rows as a BMP file stores them: bottom-up unless its height was negative
  std::vector<BYTE> pixels;
};

namespace tavrin::standin {

namespace {

// The parts of a BMP file this stand-in reads (BITMAPFILEHEADER and BITMAPINFOHEADER).
struct BmpImage {
  LONG width = 0;
  LONG height = 0;
  WORD bitsPerPixel = 0;
  LONG rowBytes = 0;
  bool topDown = false;
  std::vector<BYTE> pixels;
};

std::uint32_t ReadLe32(const BYTE* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t ReadLe16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool ParseBmp(const BYTE* file, std::size_t size, BmpImage& out) {
  constexpr std::size_t kFileHeader = 14;
  constexpr std::size_t kInfoHeader = 40;
  if (file == nullptr || size < kFileHeader + kInfoHeader) return false;
  if (file[0] != 'B' || file[1] != 'M') return false;
  const std::uint32_t pixelOffset = ReadLe32(file + 10);
  const BYTE* info = file + kFileHeader;
  if (ReadLe32(info) < kInfoHeader) return false;
  const auto width = static_cast<std::int32_t>(ReadLe32(info + 4));
  const auto height = static_cast<std::int32_t>(ReadLe32(info + 8));
  const std::uint16_t planes = ReadLe16(info + 12);
  const std::uint16_t bitsPerPixel = ReadLe16(info + 14);
  const std::uint32_t compression = ReadLe32(info + 16);
  if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1 || bitsPerPixel != 24 || compression != 0) {
    return false;
  }
  const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  if (pixelOffset < kFileHeader + kInfoHeader || pixelOffset > size) return false;
  if (rowBytes * rows > size - pixelOffset) return false;
  out.width = width;
  out.height = height < 0 ? -height : height;
  out.topDown = height < 0;
  out.bitsPerPixel = bitsPerPixel;
  out.rowBytes = static_cast<LONG>(rowBytes);
  out.pixels.assign(file + pixelOffset, file + pixelOffset + rowBytes * rows);
  return true;
}

struct Resources {
  std::mutex lock;
  std::map<std::pair<HINSTANCE, WORD>, BmpImage> bitmaps;
  std::set<HBITMAP> live;
};

Resources& Shared() {
  static Resources* resources = new Resources;
  return *resources;
}

}  // namespace

HINSTANCE ModuleHandleOf(const void* addressInModule) {
  Dl_info info{};
  if (addressInModule == nullptr || ::dladdr(addressInModule, &info) == 0) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

bool RegisterBitmapResource(HINSTANCE module, WORD id, const BYTE* bmpFile, std::size_t size) {
  BmpImage image;
  if (module == nullptr || !ParseBmp(bmpFile, size, image)) return false;
  Resources& resources = Shared();
  std::lock_guard<std::mutex> guard(resources.lock);
  resources.bitmaps[{module, id}] = std::move(image);
  return true;
}

void ClearBitmapResources() {
  Resources& resources = Shared();
  std::lock_guard<std::mutex> guard(resources.lock);
  resources.bitmaps.clear();
}

std::size_t LiveBitmaps() {
  Resources& resources = Shared();
  std::lock_guard<std::mutex> guard(resources.lock);
  return resources.live.size();
}

bool ReadBitmapPixels(HBITMAP bitmap, BitmapPixels& out) {
  Resources& resources = Shared();
  std::lock_guard<std::mutex> guard(resources.lock);
  if (bitmap == nullptr || resources.live.count(bitmap) == 0) return false;
  // Stored as the BMP file holds them: blue-green-red, rows padded to 4 bytes.
  const auto width = static_cast<std::size_t>(bitmap->width);
  const auto height = static_cast<std::size_t>(bitmap->height);
  out.width = bitmap->width;
  out.height = bitmap->height;
  out.rgb.resize(width * height * 3);
  for (std::size_t y = 0; y < height; ++y) {
    const std::size_t stored = bitmap->topDown ? y : height - 1 - y;
    const BYTE* row = bitmap->pixels.data() + stored * static_cast<std::size_t>(bitmap->rowBytes);
    BYTE* target = out.rgb.data() + y * width * 3;
    for (std::size_t x = 0; x < width; ++x) {
      target[3 * x] = row[3 * x + 2];
      target[3 * x + 1] = row[3 * x + 1];
      target[3 * x + 2] = row[3 * x];
    }
  }
  return true;
}

}  // namespace tavrin::standin

using tavrin::standin::Call;
using tavrin::standin::internal::Record;
using tavrin::standin::internal::TakeFault;

extern "C" {

HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  const auto nameValue = reinterpret_cast<ULONG_PTR>(lpBitmapName);
  Record("LoadBitmapW id=" + std::to_string(nameValue >> 16 == 0 ? nameValue : 0));
  if (const auto fault = TakeFault(Call::LoadBitmapW)) {
    SetLastError(fault->code);
    return nullptr;
  }
  // Only resources named by number (MAKEINTRESOURCEW) exist here.
  if (nameValue >> 16 != 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto& resources = tavrin::standin::Shared();
  std::lock_guard<std::mutex> guard(resources.lock);
  bool moduleHasBitmaps = false;
  for (const auto& entry : resources.bitmaps) moduleHasBitmaps = moduleHasBitmaps || entry.first.first == hInstance;
  const auto found = resources.bitmaps.find({hInstance, static_cast<WORD>(nameValue)});
  if (found == resources.bitmaps.end()) {
    SetLastError(moduleHasBitmaps ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  auto* bitmap = new (std::nothrow) HBITMAP__;
  if (bitmap == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const auto& image = found->second;
  bitmap->width = image.width;
  bitmap->height = image.height;
  bitmap->bitsPerPixel = image.bitsPerPixel;
  bitmap->rowBytes = image.rowBytes;
  bitmap->topDown = image.topDown;
  bitmap->pixels = image.pixels;
  resources.live.insert(bitmap);
  return bitmap;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  auto& resources = tavrin::standin::Shared();
  auto* bitmap = static_cast<HBITMAP>(ho);
  {
    std::lock_guard<std::mutex> guard(resources.lock);
    if (resources.live.erase(bitmap) == 0) return FALSE;
  }
  delete bitmap;
  return TRUE;
}

int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  auto& resources = tavrin::standin::Shared();
  auto* bitmap = static_cast<HBITMAP>(h);
  std::lock_guard<std::mutex> guard(resources.lock);
  if (resources.live.count(bitmap) == 0) return 0;
  if (pv == nullptr) return static_cast<int>(sizeof(BITMAP));
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP info{};
  info.bmType = 0;
  info.bmWidth = bitmap->width;
  info.bmHeight = bitmap->height;
  info.bmWidthBytes = bitmap->rowBytes;
  info.bmPlanes = 1;
  info.bmBitsPixel = bitmap->bitsPerPixel;
  info.bmBits = nullptr;
  std::memcpy(pv, &info, sizeof info);
  return static_cast<int>(sizeof info);
}

}  // extern "C"
