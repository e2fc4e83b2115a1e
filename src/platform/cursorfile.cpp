// Reads .ico and .cur files. The files lie in the program folder, but they are
// still untrusted input: every size and offset is checked in 64-bit arithmetic
// before it is used, and nothing is allocated before the bytes it describes
// are known to be in the file.
//
// Layout: a 6-byte ICONDIR (idReserved, idType, idCount), idCount 16-byte
// entries, then each entry's image: a PNG stream, or a DIB (BITMAPINFOHEADER
// with doubled height, palette, colour rows, 1-bit AND mask rows, both bottom-up).

#include "cursorfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QtDebug>
#include <algorithm>
#include <array>
#include <variant>

namespace platform {
namespace {

constexpr std::uint64_t kDirectoryHeaderSize = 6;
constexpr std::uint64_t kDirectoryEntrySize = 16;
constexpr std::uint32_t kMaxEntries = 512;
constexpr std::int64_t kMaxSide = 1024;             // PNG entries may exceed the directory's 256
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;  // far above any real icon file

constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kInfoHeaderV4 = 108;
constexpr std::uint32_t kInfoHeaderV5 = 124;
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kMaxPaletteEntries = 256;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint64_t kPngIhdrEnd = 24;  // signature, chunk length and type, width, height

using Bytes = std::span<const std::uint8_t>;

struct Problem {
  IconFileFailure reason;
  QString what;
};

template <class T>
using Outcome = std::variant<T, Problem>;

// Callers check that [at, at + 2 or 4) lies inside the bytes.
std::uint16_t le16(Bytes b, std::uint64_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(Bytes b, std::uint64_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
std::uint32_t be32(Bytes b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// ---- Phase 1: the directory ------------------------------------------------

struct DirectoryEntry {
  int width = 0;   // as the directory states it; 0 there means 256
  int height = 0;
  QPoint hotspot;  // cursors only: where icons keep planes and bit count
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct Directory {
  IconFileType type = IconFileType::kIcon;
  std::vector<DirectoryEntry> entries;
};

Outcome<Directory> readDirectory(Bytes b) {
  if (b.size() < kDirectoryHeaderSize)
    return Problem{IconFileFailure::kTruncated, QStringLiteral("the file ends inside its header")};
  const std::uint16_t idReserved = le16(b, 0), idType = le16(b, 2), idCount = le16(b, 4);
  if (idReserved != 0 || (idType != 1 && idType != 2))
    return Problem{IconFileFailure::kNotIconFile, QStringLiteral("it is not an icon or cursor file")};
  if (idCount == 0) return Problem{IconFileFailure::kBadDirectory, QStringLiteral("it holds no images")};
  if (idCount > kMaxEntries)
    return Problem{IconFileFailure::kTooLarge, QStringLiteral("it lists %1 images").arg(idCount)};
  const std::uint64_t directoryEnd = kDirectoryHeaderSize + kDirectoryEntrySize * idCount;
  if (directoryEnd > b.size())
    return Problem{IconFileFailure::kTruncated, QStringLiteral("the file ends inside its list of images")};

  Directory dir;
  dir.type = static_cast<IconFileType>(idType);
  for (std::uint32_t i = 0; i < idCount; ++i) {
    const std::uint64_t at = kDirectoryHeaderSize + kDirectoryEntrySize * i;
    DirectoryEntry e;
    e.width = b[at] ? b[at] : 256;
    e.height = b[at + 1] ? b[at + 1] : 256;
    e.hotspot = QPoint(le16(b, at + 4), le16(b, at + 6));
    e.size = le32(b, at + 8);
    e.offset = le32(b, at + 12);
    const QString which = QStringLiteral("image %1").arg(i + 1);
    if (e.size == 0) return Problem{IconFileFailure::kBadDirectory, which + QStringLiteral(" is empty")};
    if (e.offset < directoryEnd)
      return Problem{IconFileFailure::kBadDirectory, which + QStringLiteral(" starts inside the list of images")};
    if (e.offset + e.size > b.size())
      return Problem{IconFileFailure::kTruncated,
                     which + QStringLiteral(" ends at byte %1 but the file has %2").arg(e.offset + e.size).arg(b.size())};
    if (dir.type == IconFileType::kCursor && (e.hotspot.x() >= e.width || e.hotspot.y() >= e.height))
      return Problem{IconFileFailure::kBadDirectory, which + QStringLiteral(" has its hotspot outside the image")};
    dir.entries.push_back(e);
  }
  return dir;
}

std::vector<std::size_t> chooseEntries(const Directory& dir, IconFrameChoice choice) {
  std::vector<std::size_t> all(dir.entries.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  if (choice == IconFrameChoice::kAll) return all;
  const auto side = [&](std::size_t i) { return std::max(dir.entries[i].width, dir.entries[i].height); };
  // Rank: fitting images before larger ones; among fitting the largest, among
  // larger the smallest; the first listed wins a tie.
  const auto better = [&](std::size_t a, std::size_t b) {
    const bool fitsA = side(a) <= kCursorSide, fitsB = side(b) <= kCursorSide;
    if (fitsA != fitsB) return fitsA;
    return fitsA ? side(a) > side(b) : side(a) < side(b);
  };
  return {*std::min_element(all.begin(), all.end(), better)};
}

// ---- Phase 2: one image ----------------------------------------------------

Outcome<QImage> decodePng(Bytes b) {
  if (b.size() < kPngIhdrEnd)
    return Problem{IconFileFailure::kTruncated, QStringLiteral("its PNG image ends inside the header")};
  const std::uint32_t width = be32(b, 16), height = be32(b, 20);
  if (width == 0 || height == 0)
    return Problem{IconFileFailure::kBadImage, QStringLiteral("its PNG image has no pixels")};
  if (width > kMaxSide || height > kMaxSide)
    return Problem{IconFileFailure::kTooLarge, QStringLiteral("its PNG image is %1 x %2 pixels").arg(width).arg(height)};
  QImage image = QImage::fromData(b.data(), static_cast<int>(b.size()), "PNG");
  if (image.isNull()) return Problem{IconFileFailure::kBadImage, QStringLiteral("its PNG image cannot be read")};
  return image.convertToFormat(QImage::Format_ARGB32);
}

struct DibLayout {
  int width = 0;
  int height = 0;  // half of biHeight: the colour rows; the mask has as many
  int bitCount = 0;
  std::vector<QRgb> palette;
  std::uint64_t colourOffset = 0;
  std::uint64_t colourStride = 0;
  std::uint64_t maskOffset = 0;
  std::uint64_t maskStride = 0;
};

Outcome<DibLayout> readDibHeader(Bytes b) {
  if (b.size() < 4) return Problem{IconFileFailure::kTruncated, QStringLiteral("its image ends inside the header")};
  const std::uint32_t biSize = le32(b, 0);
  if (biSize == kCoreHeader)
    return Problem{IconFileFailure::kUnsupported, QStringLiteral("its image has an OS/2 header")};
  if (biSize != kInfoHeader && biSize != kInfoHeaderV4 && biSize != kInfoHeaderV5)
    return Problem{IconFileFailure::kBadImage, QStringLiteral("its image header has an unknown size (%1)").arg(biSize)};
  if (b.size() < biSize)
    return Problem{IconFileFailure::kTruncated, QStringLiteral("its image ends inside the header")};
  const auto biWidth = static_cast<std::int32_t>(le32(b, 4));
  const auto biHeight = static_cast<std::int32_t>(le32(b, 8));
  const std::uint16_t biPlanes = le16(b, 12), biBitCount = le16(b, 14);
  const std::uint32_t biCompression = le32(b, 16), biClrUsed = le32(b, 32);

  // biHeight counts the colour rows and the mask rows; a negative (top-down)
  // height has no meaning in an icon, and INT32_MIN is rejected with it.
  if (biWidth <= 0 || biHeight <= 0 || biHeight % 2 != 0)
    return Problem{IconFileFailure::kBadImage, QStringLiteral("its image has impossible dimensions")};
  if (biWidth > kMaxSide || biHeight / 2 > kMaxSide)
    return Problem{IconFileFailure::kTooLarge, QStringLiteral("its image is %1 x %2 pixels").arg(biWidth).arg(biHeight / 2)};
  if (biPlanes != 1) return Problem{IconFileFailure::kBadImage, QStringLiteral("its image has %1 planes").arg(biPlanes)};
  if (biCompression != kBiRgb)
    return Problem{IconFileFailure::kUnsupported, QStringLiteral("its image is compressed (type %1)").arg(biCompression)};
  const bool indexed = biBitCount == 1 || biBitCount == 4 || biBitCount == 8;
  if (!indexed && biBitCount != 24 && biBitCount != 32)
    return Problem{biBitCount == 16 ? IconFileFailure::kUnsupported : IconFileFailure::kBadImage,
                   QStringLiteral("its image has %1 bits per pixel").arg(biBitCount)};
  // A direct-colour DIB may still carry a palette (a display hint): skip it.
  const std::uint64_t maxColours = indexed ? (1u << biBitCount) : kMaxPaletteEntries;
  const std::uint64_t colours = biClrUsed != 0 ? biClrUsed : (indexed ? maxColours : 0);
  if (colours > maxColours)
    return Problem{IconFileFailure::kBadImage, QStringLiteral("its image lists %1 palette colours").arg(biClrUsed)};

  DibLayout d;
  d.width = biWidth;
  d.height = biHeight / 2;
  d.bitCount = biBitCount;
  d.colourStride = (static_cast<std::uint64_t>(d.width) * biBitCount + 31) / 32 * 4;
  d.maskStride = (static_cast<std::uint64_t>(d.width) + 31) / 32 * 4;
  d.colourOffset = biSize + 4 * colours;
  d.maskOffset = d.colourOffset + d.colourStride * d.height;
  const std::uint64_t end = d.maskOffset + d.maskStride * d.height;
  if (end > b.size())
    return Problem{IconFileFailure::kTruncated,
                   QStringLiteral("its image needs %1 bytes but has %2").arg(end).arg(b.size())};
  if (indexed) {
    for (std::uint64_t i = 0; i < colours; ++i) {  // RGBQUAD: blue, green, red, reserved
      const std::uint64_t at = biSize + 4 * i;
      d.palette.push_back(qRgb(b[at + 2], b[at + 1], b[at]));
    }
  }
  return d;
}

// Colour rows into `image`, top row first. Alpha is 255 except in 32-bit rows.
std::optional<Problem> decodeColourRows(Bytes b, const DibLayout& d, QImage& image) {
  for (int y = 0; y < d.height; ++y) {
    const Bytes row = b.subspan(d.colourOffset + d.colourStride * y, d.colourStride);
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(d.height - 1 - y));
    for (int x = 0; x < d.width; ++x) {
      switch (d.bitCount) {
        case 32:
          out[x] = qRgba(row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]);
          break;
        case 24:
          out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
          break;
        default: {
          // Low depths pack the leftmost pixel into the high bits of a byte.
          const int perByte = 8 / d.bitCount;
          const int shift = d.bitCount * (perByte - 1 - x % perByte);
          const unsigned index = (row[x / perByte] >> shift) & ((1u << d.bitCount) - 1);
          if (index >= d.palette.size())
            return Problem{IconFileFailure::kBadImage, QStringLiteral("its image uses a colour outside its palette")};
          out[x] = d.palette[index];
        }
      }
    }
  }
  return std::nullopt;
}

// The AND mask: a set bit leaves the screen showing. (Set bits over non-black
// colour would invert the screen; an image cannot hold that, so those pixels
// are made transparent too.) Transparent pixels are written as 0x00000000.
void applyMask(Bytes b, const DibLayout& d, QImage& image) {
  for (int y = 0; y < d.height; ++y) {
    const Bytes row = b.subspan(d.maskOffset + d.maskStride * y, d.maskStride);
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(d.height - 1 - y));
    for (int x = 0; x < d.width; ++x)
      if (row[x / 8] & (0x80 >> (x % 8))) out[x] = 0;
  }
}

bool anyAlpha(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(line[x]) != 0) return true;
  }
  return false;
}

void makeOpaque(QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] |= 0xFF000000u;
  }
}

Outcome<QImage> decodeDib(Bytes b) {
  Outcome<DibLayout> header = readDibHeader(b);
  if (const Problem* p = std::get_if<Problem>(&header)) return *p;
  const DibLayout& d = std::get<DibLayout>(header);
  QImage image(d.width, d.height, QImage::Format_ARGB32);
  if (image.isNull()) return Problem{IconFileFailure::kTooLarge, QStringLiteral("there is no memory for its image")};
  if (std::optional<Problem> p = decodeColourRows(b, d, image)) return *p;
  // A 32-bit image with any alpha is drawn by its alpha alone; one whose alpha
  // is all zero comes from writers that relied on the mask.
  if (d.bitCount == 32 && anyAlpha(image)) return image;
  makeOpaque(image);
  applyMask(b, d, image);
  return image;
}

Outcome<QImage> decodeEntry(Bytes file, const DirectoryEntry& e) {
  const Bytes b = file.subspan(e.offset, e.size);
  const bool png = b.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), b.begin());
  return png ? decodePng(b) : decodeDib(b);
}

IconFileResult failed(const QString& name, const Problem& p) {
  IconFileResult r;
  r.failure = p.reason;
  r.message = QStringLiteral("%1: %2.").arg(name, p.what);
  return r;
}

}  // namespace

IconFileResult decodeIconFile(std::span<const std::uint8_t> bytes, const QString& name, IconFrameChoice choice) {
  Outcome<Directory> dirOutcome = readDirectory(bytes);
  if (const Problem* p = std::get_if<Problem>(&dirOutcome)) return failed(name, *p);
  const Directory& dir = std::get<Directory>(dirOutcome);

  IconFileResult result;
  result.type = dir.type;
  for (std::size_t i : chooseEntries(dir, choice)) {
    const DirectoryEntry& e = dir.entries[i];
    Outcome<QImage> decoded = decodeEntry(bytes, e);
    if (Problem* p = std::get_if<Problem>(&decoded)) {
      p->what = QStringLiteral("image %1: %2").arg(i + 1).arg(p->what);
      return failed(name, *p);
    }
    IconFrame frame{std::get<QImage>(std::move(decoded)), {}};
    if (dir.type == IconFileType::kCursor) {
      // The directory's size may disagree with the image's own; the hotspot must fit the image.
      if (!frame.image.rect().contains(e.hotspot))
        return failed(name, {IconFileFailure::kBadDirectory,
                             QStringLiteral("image %1 has its hotspot outside the image").arg(i + 1)});
      frame.hotspot = e.hotspot;
    } else {
      frame.hotspot = QPoint(frame.image.width() / 2, frame.image.height() / 2);
    }
    result.frames.push_back(std::move(frame));
  }
  return result;
}

IconFileResult readIconFile(const QString& path, IconFrameChoice choice) {
  const QString name = QFileInfo(path).fileName();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return failed(name, {IconFileFailure::kUnreadable, file.errorString()});
  if (file.size() > kMaxFileBytes)
    return failed(name, {IconFileFailure::kTooLarge, QStringLiteral("the file is %1 bytes long").arg(file.size())});
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError)
    return failed(name, {IconFileFailure::kUnreadable, file.errorString()});
  const auto* first = reinterpret_cast<const std::uint8_t*>(data.constData());
  return decodeIconFile({first, static_cast<std::size_t>(data.size())}, name, choice);
}

namespace {
// QPixmap aborts the process without a QGuiApplication.
bool haveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }
}  // namespace

std::optional<QCursor> loadCursorFile(const QString& path) {
  if (!haveGuiApplication()) return std::nullopt;
  IconFileResult r = readIconFile(path, IconFrameChoice::kBestForCursor);
  if (r.failure != IconFileFailure::kNone) {
    qWarning().noquote() << r.message;
    return std::nullopt;
  }
  const IconFrame& f = r.frames.front();
  return QCursor(QPixmap::fromImage(f.image), f.hotspot.x(), f.hotspot.y());
}

std::optional<QIcon> loadIconFile(const QString& path) {
  if (!haveGuiApplication()) return std::nullopt;
  IconFileResult r = readIconFile(path, IconFrameChoice::kAll);
  if (r.failure != IconFileFailure::kNone) {
    qWarning().noquote() << r.message;
    return std::nullopt;
  }
  QIcon icon;
  for (const IconFrame& f : r.frames) icon.addPixmap(QPixmap::fromImage(f.image));
  return icon;
}

}  // namespace platform
