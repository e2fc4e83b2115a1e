// Reads BMP info headers. Parses untrusted input: see bmp_header.h.

#include "bmp/header.h"

#include <algorithm>

namespace imaging::bmp {

bool headerKind(std::uint32_t size, HeaderKind& kind) {
  switch (size) {
    case kCoreHeader:
      kind = HeaderKind::Core;
      return true;
    case kInfoHeader:
    case kInfoHeaderV2:
    case kInfoHeaderV3:
    case kInfoHeaderV4:
    case kInfoHeaderV5:
      kind = HeaderKind::Windows;
      return true;
    default:
      break;
  }
  if (size >= kOs2HeaderMin && size <= kOs2HeaderMax) {
    kind = HeaderKind::Os2;
    return true;
  }
  return false;
}

BitmapInfoHeader parseInfoHeader(std::span<const std::uint8_t> header, HeaderKind kind) {
  // Copy into a zeroed buffer of the largest size: fields a shorter header
  // lacks read as 0, and no read can leave it.
  std::array<std::uint8_t, kInfoHeaderV5> raw{};
  std::copy_n(header.begin(), std::min<std::size_t>(header.size(), raw.size()), raw.begin());
  const std::span<const std::uint8_t> h(raw);
  BitmapInfoHeader info;
  info.kind = kind;
  info.biSize = le32(h, 0);
  if (kind == HeaderKind::Core) {
    info.biWidth = le16(h, 4);
    info.biHeight = le16(h, 6);
    info.biPlanes = le16(h, 8);
    info.biBitCount = le16(h, 10);
    return info;
  }
  info.biWidth = static_cast<std::int32_t>(le32(h, 4));
  info.biHeight = static_cast<std::int32_t>(le32(h, 8));
  info.biPlanes = le16(h, 12);
  info.biBitCount = le16(h, 14);
  info.biCompression = le32(h, 16);
  info.biSizeImage = le32(h, 20);
  info.biXPelsPerMeter = static_cast<std::int32_t>(le32(h, 24));
  info.biYPelsPerMeter = static_cast<std::int32_t>(le32(h, 28));
  info.biClrUsed = le32(h, 32);
  // Bytes 40 to 64 of an OS/2 2.x header hold other fields, never masks.
  if (kind == HeaderKind::Windows) {
    for (std::size_t i = 0; i < 4; ++i) info.masks[i] = le32(h, 40 + 4 * i);
    info.bV5CSType = le32(h, 56);
    for (std::size_t c = 0; c < 3; ++c) {
      for (std::size_t k = 0; k < 3; ++k) info.bV4Endpoints[c][k] = le32(h, 60 + 12 * c + 4 * k);
      info.bV4Gamma[c] = le32(h, 96 + 4 * c);
    }
    info.bV5ProfileData = le32(h, 112);
    info.bV5ProfileSize = le32(h, 116);
  }
  return info;
}

}  // namespace imaging::bmp
