/*
 * Derives row sizes from the pixel layout and checks row requests before rows are copied out.
 * rowRequestFits is the shared bounds check every readRows makes first; MemoryPicture adds its own
 * check that the buffer really holds the rows, then copies them in one piece.
 */
#include "imaging/picture.h"

#include <algorithm>
#include <utility>

namespace imaging {

std::size_t bitsPerPixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Index1:
      return 1;
    case PixelLayout::Index4:
      return 4;
    case PixelLayout::Index8:
      return 8;
    case PixelLayout::Grey8:
      return 8;
    case PixelLayout::Rgb8:
      return 24;
    case PixelLayout::Rgba8:
      return 32;
    case PixelLayout::Rgb16:
      return 48;
    case PixelLayout::Rgba16:
      return 64;
  }
  // A value outside the listed layouts gives 0 bits, and rowBytes then gives 0.
  return 0;
}

std::uint64_t rowBytes(PixelLayout layout, std::uint32_t width) {
  // 64-bit throughout: width * 64 bits cannot overflow.
  return (std::uint64_t{width} * bitsPerPixel(layout) + 7) / 8;
}

bool Picture::rowRequestFits(std::uint32_t firstRow, std::uint32_t count, std::span<const std::uint8_t> out,
                             std::string& error) const {
  // The sum is taken in 64 bits, so firstRow 4e9 plus count 4e9 cannot wrap to a small value.
  if (std::uint64_t{firstRow} + count > info().height) {
    error = "rows past the bottom of the picture were asked for";
    return false;
  }
  // Divided rather than multiplied: a huge row size cannot wrap around.
  if (count > 0 && out.size() / std::max<std::uint64_t>(rowBytes(), 1) < count) {
    error = "the row buffer is too small";
    return false;
  }
  return true;
}

MemoryPicture::MemoryPicture(PictureInfo info, std::vector<std::uint8_t> pixels)
    : info_(std::move(info)), pixels_(std::move(pixels)) {}

bool MemoryPicture::readRows(std::uint32_t firstRow, std::uint32_t count, std::span<std::uint8_t> out,
                             std::string& error) {
  if (!rowRequestFits(firstRow, count, out, error)) return false;
  const std::uint64_t stride = Picture::rowBytes();
  const std::uint64_t end = std::uint64_t{firstRow} + count;
  const std::uint64_t bytes = stride * count;
  // A caller may hand over fewer pixel bytes than the header promises; refuse
  // rather than read past them.
  if (end * stride > pixels_.size()) {
    error = "the picture holds fewer rows than its size says";
    return false;
  }
  // Rows are contiguous, so with stride 9 and firstRow 2 the copy starts at byte 18, and count 3
  // copies 27 bytes.
  const auto first = pixels_.begin() + static_cast<std::ptrdiff_t>(firstRow * stride);
  std::copy(first, first + static_cast<std::ptrdiff_t>(bytes), out.begin());
  return true;
}

}  // namespace imaging
