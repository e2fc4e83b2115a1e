/*
 * Writes ICO and CUR files. encodeIconFile first checks every entry and builds its payload, either
 * a PNG from encodePng or a DIB from dibPayload. Only then does it write the 6-byte directory
 * header and one 16-byte entry per image, each giving the size and offset of its payload. The
 * payloads follow the directory in the same order as the entries.
 */
#include "iconfiles.h"

#include <QBuffer>
#include <stdexcept>

#include "lebytes.h"

namespace assets {
namespace {

constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kDirectoryHeaderSize = 6;
constexpr std::uint32_t kDirectoryEntrySize = 16;
constexpr int kLargestSide = 256;  // the directory stores 256 as 0

// The doubled height covers the colour rows and the mask rows together. Each mask row holds 1 bit
// per pixel padded to whole 4-byte words: 48 pixels need 6 bytes and are stored in 8.
std::vector<std::uint8_t> dibPayload(const QImage& image) {
  const QImage src = image.convertToFormat(QImage::Format_ARGB32);
  const auto w = static_cast<std::uint32_t>(src.width());
  const auto h = static_cast<std::uint32_t>(src.height());
  const std::uint32_t maskStride = (w + 31) / 32 * 4;
  LeBytes out;
  out.u32(kInfoHeader);
  out.i32(src.width());
  out.i32(2 * src.height());  // colour rows and mask rows together
  out.u16(1);                 // biPlanes
  out.u16(32);                // biBitCount
  out.u32(0);                 // biCompression: BI_RGB
  out.u32(4 * w * h + maskStride * h);
  out.zeros(16);  // resolution and palette fields are unused in icons
  for (int y = src.height() - 1; y >= 0; --y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    for (int x = 0; x < src.width(); ++x) out.u32(line[x]);
  }
  for (int y = src.height() - 1; y >= 0; --y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    std::vector<std::uint8_t> mask(maskStride, 0);
    for (int x = 0; x < src.width(); ++x)
      if (qAlpha(line[x]) == 0) mask[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    out.append(mask);
  }
  return out.take();
}

}  // namespace

std::vector<std::uint8_t> encodeIconFile(IconFileType type, const std::vector<IconEntry>& entries) {
  if (entries.empty()) throw std::invalid_argument("an icon file needs at least one image");
  std::vector<std::vector<std::uint8_t>> payloads;
  for (const IconEntry& e : entries) {
    if (e.image.width() < 1 || e.image.height() < 1 || e.image.width() > kLargestSide ||
        e.image.height() > kLargestSide)
      throw std::invalid_argument("icon images are 1 to 256 pixels a side");
    // The default hotspot (0, 0) lies inside any non-empty image, so icon entries pass this check
    // without setting one.
    if (!QRect(QPoint(), e.image.size()).contains(e.hotspot))
      throw std::invalid_argument("cursor hotspot outside its image");
    payloads.push_back(e.payload == IconPayload::kPng ? encodePng(e.image) : dibPayload(e.image));
  }

  LeBytes out;
  out.u16(0);  // idReserved
  out.u16(static_cast<std::uint16_t>(type));
  out.u16(static_cast<std::uint16_t>(entries.size()));
  // Payloads start right after the directory. With four entries the first starts at 6 + 4 * 16 =
  // 70, and each following payload starts where the previous one ends.
  std::uint32_t offset = kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<std::uint32_t>(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const IconEntry& e = entries[i];
    // Sides of 1 to 255 are stored as they are, and 256 becomes 0.
    out.u8(static_cast<std::uint8_t>(e.image.width() % kLargestSide));
    out.u8(static_cast<std::uint8_t>(e.image.height() % kLargestSide));
    out.u8(0);                            // bColorCount: no palette
    out.u8(0);                            // bReserved
    if (type == IconFileType::kCursor) {  // a cursor keeps its hotspot where an icon has planes and depth
      out.u16(static_cast<std::uint16_t>(e.hotspot.x()));
      out.u16(static_cast<std::uint16_t>(e.hotspot.y()));
    } else {
      out.u16(1);
      out.u16(32);
    }
    out.u32(static_cast<std::uint32_t>(payloads[i].size()));
    out.u32(offset);
    offset += static_cast<std::uint32_t>(payloads[i].size());
  }
  for (const auto& p : payloads) out.append(p);
  return out.take();
}

// Encodes into an in-memory buffer; a failed save throws rather than returning empty bytes.
std::vector<std::uint8_t> encodePng(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG"))
    throw std::runtime_error("PNG encoding failed");
  return {png.begin(), png.end()};
}

}  // namespace assets
