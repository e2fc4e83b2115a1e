#pragma once
// Cursor (.cur) and icon (.ico) files from the program folder.
//
// Qt's own "ico" image plugin reads both kinds, but it hands back plain images:
// a cursor's hotspot is lost. (Qt 6.4 also leaves 24-bit images opaque whatever
// their AND mask says.) This reader keeps the hotspot and applies the masks;
// the imaging library's BMP decoder reads the DIB images inside the files.

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {

enum class IconFileType : std::uint16_t { kIcon = 1, kCursor = 2 };

enum class IconFileFailure {
  kNone,
  kUnreadable,    // the file could not be opened or read
  kNotIconFile,   // the first bytes are not an icon or cursor directory
  kBadDirectory,  // a directory entry is impossible (sizes, offsets, hotspot)
  kBadImage,      // an image header or pixel is impossible
  kUnsupported,   // a valid variant we do not decode
  kTruncated,     // the file ends before its data does
  kTooLarge,      // over our size limits
};

struct IconFrame {
  QImage image;    // Format_ARGB32, straight alpha
  QPoint hotspot;  // cursors: as written; icons: the centre
};

struct IconFileResult {
  IconFileFailure failure = IconFileFailure::kNone;
  QString message;  // for a person: which file and what is wrong with it
  IconFileType type = IconFileType::kIcon;
  std::vector<IconFrame> frames;  // directory order; empty on failure
};

// Which images to decode: all of them (an icon in every size) or only the one
// that suits a pointer best.
enum class IconFrameChoice { kAll, kBestForCursor };

// The image a pointer is drawn from: the largest of those no more than 32
// pixels a side; if every image is larger, the smallest of them.
inline constexpr int kCursorSide = 32;

// Decodes an icon or cursor file held in memory. `name` only labels messages.
IconFileResult decodeIconFile(std::span<const std::uint8_t> bytes, const QString& name,
                              IconFrameChoice choice = IconFrameChoice::kAll);

IconFileResult readIconFile(const QString& path, IconFrameChoice choice = IconFrameChoice::kAll);

// A pointer from a .cur (with its hotspot) or an .ico (hotspot in the centre),
// drawn for a screen of `scale` device pixels per pixel: from the image that
// suits a pointer of kCursorSide * scale pixels best, by the rule above.
// Needs a QGuiApplication; nullopt when the file cannot be used.
std::optional<QCursor> loadCursorFile(const QString& path, qreal scale = 1.0);

// Every image of an .ico or .cur file, as one icon. Needs a QGuiApplication.
std::optional<QIcon> loadIconFile(const QString& path);

}  // namespace platform
