#pragma once
// BMP files written byte by byte, so that each sample has exactly the depth,
// header and compression it is meant to show.

#include <QImage>
#include <cstdint>
#include <utility>
#include <vector>

namespace assets {

// A palette picture: one index per pixel, top row first.
struct IndexedPicture {
  int width = 0;
  int height = 0;
  std::vector<QRgb> palette;
  std::vector<std::uint8_t> index;

  IndexedPicture(int w, int h, std::vector<QRgb> colours)
      : width(w), height(h), palette(std::move(colours)), index(static_cast<std::size_t>(w) * h, 0) {}
  std::uint8_t& at(int x, int y) { return index[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t at(int x, int y) const { return index[static_cast<std::size_t>(y) * width + x]; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

enum class IndexedStorage { kUncompressed, kRle8 };

// 1, 4 or 8 bits per pixel with a palette of exactly picture.palette.size()
// entries (biClrUsed); kRle8 needs 8 bits.
std::vector<std::uint8_t> encodeIndexedBmp(const IndexedPicture& picture, int bitCount, IndexedStorage storage);

// 24 bits per pixel, BITMAPINFOHEADER; alpha is dropped.
std::vector<std::uint8_t> encodeRgb24Bmp(const QImage& image);

// 32 bits per pixel with straight alpha: BITMAPV5HEADER, BI_BITFIELDS with an
// alpha mask, sRGB colour space.
std::vector<std::uint8_t> encodeArgb32Bmp(const QImage& image);

// The RLE8 stream of one picture (no headers): exposed for the tool's own check.
std::vector<std::uint8_t> encodeRle8(const IndexedPicture& picture);

}  // namespace assets
