#pragma once
// ICO and CUR files written byte by byte.

#include <QImage>
#include <QPoint>
#include <cstdint>
#include <vector>

namespace assets {

enum class IconFileType : std::uint16_t { kIcon = 1, kCursor = 2 };

enum class IconPayload { kDib, kPng };

struct IconEntry {
  QImage image;    // at most 256 x 256
  QPoint hotspot;  // cursors only
  IconPayload payload = IconPayload::kDib;
};

// A kDib entry is a 32-bit BITMAPINFOHEADER DIB with doubled height: BGRA
// rows followed by the 1-bit AND mask (set where alpha is zero), both bottom-up.
std::vector<std::uint8_t> encodeIconFile(IconFileType type, const std::vector<IconEntry>& entries);

// A PNG file of the image, as stored in kPng entries and in the icons folder.
std::vector<std::uint8_t> encodePng(const QImage& image);

}  // namespace assets
