/*
 * Writes BMP files byte by byte through LeBytes. Each encoder fills an InfoFields and has
 * writeHeaders emit the file header and the 40-byte core of the info header. It then appends what
 * its format adds after that core, either the palette or the V5 fields, and finally the pixel
 * rows, bottom row first. Palette pixels are packed by packRows or compressed by encodeRle8, while
 * the true-colour encoders copy QImage scanlines directly.
 */
#include "bmpfiles.h"

#include <stdexcept>

#include "lebytes.h"

namespace assets {
namespace {

constexpr std::uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kInfoHeaderV5 = 124;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kLcsSRgb = 0x73524742;  // 'sRGB'
constexpr std::uint32_t kLcsGmImages = 4;
constexpr std::int32_t kPixelsPerMetre96Dpi = 3780;

// Row length rounded up to whole 32-bit words: 601 pixels at 1 bit give (601 + 31) / 32 = 19
// words, so 76 bytes. The product is taken in 64 bits so that it cannot overflow before the
// division.
std::uint32_t rowStride(int width, int bitCount) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4);
}

struct InfoFields {
  int width = 0;
  int height = 0;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = kBiRgb;
  std::uint32_t biSizeImage = 0;
  std::uint32_t biClrUsed = 0;
};

// BITMAPFILEHEADER then the first 40 bytes shared by every Windows info header.
// Rows are stored bottom-up, so biHeight is positive.
void writeHeaders(LeBytes& out, std::uint32_t infoSize, const InfoFields& f) {
  // Pixel data follows both headers and 4 bytes per palette entry. Two colours with the 40-byte
  // header start at 14 + 40 + 8 = 62, and bfSize adds the data length to that.
  const std::uint32_t offBits = kFileHeaderSize + infoSize + 4 * f.biClrUsed;
  out.u16(kBmpSignature);
  out.u32(offBits + f.biSizeImage);  // bfSize
  out.u16(0);
  out.u16(0);
  out.u32(offBits);
  out.u32(infoSize);
  out.i32(f.width);
  out.i32(f.height);
  out.u16(1);  // biPlanes
  out.u16(f.biBitCount);
  out.u32(f.biCompression);
  out.u32(f.biSizeImage);
  out.i32(kPixelsPerMetre96Dpi);
  out.i32(kPixelsPerMetre96Dpi);
  out.u32(f.biClrUsed);
  out.u32(0);  // biClrImportant: all
}

void writePalette(LeBytes& out, const std::vector<QRgb>& palette) {
  for (QRgb c : palette) {  // RGBQUAD: blue, green, red, reserved
    out.u8(static_cast<std::uint8_t>(qBlue(c)));
    out.u8(static_cast<std::uint8_t>(qGreen(c)));
    out.u8(static_cast<std::uint8_t>(qRed(c)));
    out.u8(0);
  }
}

// Picture row y goes to stored row height - 1 - y. The buffer starts zeroed, so row padding stays
// zero and each pixel can simply be ORed in.
std::vector<std::uint8_t> packRows(const IndexedPicture& p, int bitCount) {
  const std::uint32_t stride = rowStride(p.width, bitCount);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(stride) * p.height, 0);
  const int perByte = 8 / bitCount;
  for (int y = 0; y < p.height; ++y) {
    std::uint8_t* row = data.data() + static_cast<std::size_t>(p.height - 1 - y) * stride;
    for (int x = 0; x < p.width; ++x) {
      // The leftmost pixel sits in the most significant bits of its byte.
      const int shift = bitCount * (perByte - 1 - x % perByte);
      row[x / perByte] |= static_cast<std::uint8_t>(p.at(x, y) << shift);
    }
  }
  return data;
}

// One row of RLE8: runs of three or more as encoded pairs, anything else
// gathered into absolute runs (which need at least three bytes and are padded
// to a 16-bit boundary).
void encodeRle8Row(LeBytes& out, const std::uint8_t* row, int width) {
  const auto runAt = [&](int i) {
    int n = 1;
    while (i + n < width && n < 255 && row[i + n] == row[i]) ++n;
    return n;
  };
  int i = 0;
  while (i < width) {
    const int run = runAt(i);
    if (run >= 3) {
      out.u8(static_cast<std::uint8_t>(run));
      out.u8(row[i]);
      i += run;
      continue;
    }
    // Gathers short runs until a run of three or more begins, the row ends or 255 bytes are
    // reached. Stepping by whole runs can pass 255, which is why the span is cut back. Example: 5
    // 5 7 9 9 9 gives 0, 3, 5, 5, 7 and a pad byte, then 3, 9.
    int end = i;
    while (end < width && end - i < 255 && runAt(end) < 3) end += runAt(end);
    if (end - i > 255) end = i + 255;
    const int literal = end - i;
    if (literal >= 3) {
      out.u8(0);
      out.u8(static_cast<std::uint8_t>(literal));
      out.append({row + i, static_cast<std::size_t>(literal)});
      if (literal % 2) out.u8(0);
      i = end;
    } else {
      out.u8(static_cast<std::uint8_t>(run));
      out.u8(row[i]);
      i += run;
    }
  }
}

}  // namespace

std::vector<std::uint8_t> encodeRle8(const IndexedPicture& p) {
  LeBytes out;
  for (int y = p.height - 1; y >= 0; --y) {
    encodeRle8Row(out, &p.index[static_cast<std::size_t>(y) * p.width], p.width);
    out.u8(0);
    out.u8(y == 0 ? 1 : 0);  // end of bitmap after the top row, end of line before
  }
  return out.take();
}

// All checks run before any byte is built, so bad input throws and leaves no partial output. The
// palette may be smaller than 2^bitCount, since biClrUsed records its real size, but it may not be
// empty. Checking every index against the palette also keeps each index within the bit depth.
std::vector<std::uint8_t> encodeIndexedBmp(const IndexedPicture& p, int bitCount, IndexedStorage storage) {
  if (bitCount != 1 && bitCount != 4 && bitCount != 8)
    throw std::invalid_argument("palette BMPs have 1, 4 or 8 bits per pixel");
  if (p.palette.empty() || p.palette.size() > (std::size_t{1} << bitCount))
    throw std::invalid_argument("palette does not fit the bit depth");
  for (std::uint8_t i : p.index)
    if (i >= p.palette.size()) throw std::invalid_argument("pixel index outside the palette");
  if (storage == IndexedStorage::kRle8 && bitCount != 8) throw std::invalid_argument("RLE8 needs 8 bits per pixel");

  const std::vector<std::uint8_t> data = storage == IndexedStorage::kRle8 ? encodeRle8(p) : packRows(p, bitCount);
  InfoFields f;
  f.width = p.width;
  f.height = p.height;
  f.biBitCount = static_cast<std::uint16_t>(bitCount);
  f.biCompression = storage == IndexedStorage::kRle8 ? kBiRle8 : kBiRgb;
  f.biSizeImage = static_cast<std::uint32_t>(data.size());
  f.biClrUsed = static_cast<std::uint32_t>(p.palette.size());
  LeBytes out;
  writeHeaders(out, kInfoHeader, f);
  writePalette(out, p.palette);
  out.append(data);
  return out.take();
}

// Converting to RGB32 makes every pixel opaque, so only blue, green and red are written. With no
// palette, the pixels start at byte 54.
std::vector<std::uint8_t> encodeRgb24Bmp(const QImage& image) {
  const QImage src = image.convertToFormat(QImage::Format_RGB32);
  const std::uint32_t stride = rowStride(src.width(), 24);
  InfoFields f;
  f.width = src.width();
  f.height = src.height();
  f.biBitCount = 24;
  f.biSizeImage = stride * static_cast<std::uint32_t>(src.height());
  LeBytes out;
  writeHeaders(out, kInfoHeader, f);
  for (int y = src.height() - 1; y >= 0; --y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    for (int x = 0; x < src.width(); ++x) {
      out.u8(static_cast<std::uint8_t>(qBlue(line[x])));
      out.u8(static_cast<std::uint8_t>(qGreen(line[x])));
      out.u8(static_cast<std::uint8_t>(qRed(line[x])));
    }
    // 401 pixels fill 1203 bytes of the 1204-byte stride, so one zero byte follows each row.
    out.zeros(stride - 3 * static_cast<std::uint32_t>(src.width()));
  }
  return out.take();
}

// Format_ARGB32 holds straight alpha, so a premultiplied canvas is unpremultiplied here. After the
// shared 40 bytes come 84 more: four masks, the colour-space type, endpoints, gammas, intent and
// three profile words.
std::vector<std::uint8_t> encodeArgb32Bmp(const QImage& image) {
  const QImage src = image.convertToFormat(QImage::Format_ARGB32);
  InfoFields f;
  f.width = src.width();
  f.height = src.height();
  f.biBitCount = 32;
  f.biCompression = kBiBitfields;
  f.biSizeImage = 4 * static_cast<std::uint32_t>(src.width()) * static_cast<std::uint32_t>(src.height());
  LeBytes out;
  writeHeaders(out, kInfoHeaderV5, f);
  out.u32(0x00FF0000);  // bV5RedMask
  out.u32(0x0000FF00);  // bV5GreenMask
  out.u32(0x000000FF);  // bV5BlueMask
  out.u32(0xFF000000);  // bV5AlphaMask
  out.u32(kLcsSRgb);    // bV5CSType
  out.zeros(36);        // bV5Endpoints: unused for sRGB
  out.zeros(12);        // bV5GammaRed/Green/Blue: unused for sRGB
  out.u32(kLcsGmImages);
  out.u32(0);  // bV5ProfileData
  out.u32(0);  // bV5ProfileSize
  out.u32(0);  // bV5Reserved
  for (int y = src.height() - 1; y >= 0; --y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    for (int x = 0; x < src.width(); ++x) out.u32(line[x]);  // 0xAARRGGBB, stored B G R A
  }
  return out.take();
}

}  // namespace assets
