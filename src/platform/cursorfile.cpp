// Reads .ico and .cur files. The files lie in the program folder, but they are
// still untrusted input: every size and offset is checked in 64-bit arithmetic
// before it is used, and nothing is allocated before the bytes it describes
// are known to be in the file.
//
// Layout: a 6-byte ICONDIR (idReserved, idType, idCount), idCount 16-byte
// entries, then each entry's image: a PNG stream, or a DIB (BITMAPINFOHEADER
// with doubled height, palette, colour rows, 1-bit AND mask rows, both bottom-up).
// This reader parses the directory and hotspots, holds DIBs to the rules of
// icons and applies their masks; the BMP decoder reads the DIB headers and
// pixels.

#include "platform/cursorfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QtDebug>
#include <algorithm>
#include <array>
#include <variant>

#include "bmp/decoder.h"
#include "bmp/header.h"

namespace platform {
namespace {

constexpr std::uint64_t kDirectoryHeaderSize = 6;
constexpr std::uint64_t kDirectoryEntrySize = 16;
constexpr std::uint32_t kMaxEntries = 512;
constexpr std::int64_t kMaxSide = 1024;             // PNG entries may exceed the directory's 256
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;  // far above any real icon file

constexpr std::uint32_t kMaxPaletteEntries = 256;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint64_t kPngIhdrEnd = 24;  // signature, chunk length and type, width, height

using Bytes = std::span<const std::uint8_t>;

using imaging::bmp::le16;
using imaging::bmp::le32;

struct IconProblem {
  IconFileFailure reason;
  QString what;
};

template <class T>
using Outcome = std::variant<T, IconProblem>;
std::uint32_t be32(Bytes b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// ---- Phase 1: the directory ------------------------------------------------

struct IconDirEntry {
  int width = 0;  // as the directory states it; 0 there means 256
  int height = 0;
  QPoint hotspot;  // cursors only: where icons keep planes and bit count
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct Directory {
  IconFileType type = IconFileType::kIcon;
  std::vector<IconDirEntry> entries;
};

Outcome<Directory> readDirectory(Bytes b) {
  if (b.size() < kDirectoryHeaderSize)
    return IconProblem{IconFileFailure::kTruncated, QStringLiteral("the file ends inside its header")};
  const std::uint16_t idReserved = le16(b, 0), idType = le16(b, 2), idCount = le16(b, 4);
  if (idReserved != 0 || (idType != 1 && idType != 2))
    return IconProblem{IconFileFailure::kNotIconFile, QStringLiteral("it is not an icon or cursor file")};
  if (idCount == 0) return IconProblem{IconFileFailure::kBadDirectory, QStringLiteral("it holds no images")};
  if (idCount > kMaxEntries)
    return IconProblem{IconFileFailure::kTooLarge, QStringLiteral("it lists %1 images").arg(idCount)};
  const std::uint64_t directoryEnd = kDirectoryHeaderSize + kDirectoryEntrySize * idCount;
  if (directoryEnd > b.size())
    return IconProblem{IconFileFailure::kTruncated, QStringLiteral("the file ends inside its list of images")};

  Directory dir;
  dir.type = static_cast<IconFileType>(idType);
  for (std::uint32_t i = 0; i < idCount; ++i) {
    const std::uint64_t at = kDirectoryHeaderSize + kDirectoryEntrySize * i;
    IconDirEntry e;
    e.width = b[at] ? b[at] : 256;
    e.height = b[at + 1] ? b[at + 1] : 256;
    e.hotspot = QPoint(le16(b, at + 4), le16(b, at + 6));
    e.size = le32(b, at + 8);
    e.offset = le32(b, at + 12);
    const QString which = QStringLiteral("image %1").arg(i + 1);
    if (e.size == 0) return IconProblem{IconFileFailure::kBadDirectory, which + QStringLiteral(" is empty")};
    if (e.offset < directoryEnd)
      return IconProblem{IconFileFailure::kBadDirectory, which + QStringLiteral(" starts inside the list of images")};
    if (e.offset + e.size > b.size())
      return IconProblem{
          IconFileFailure::kTruncated,
          which + QStringLiteral(" ends at byte %1 but the file has %2").arg(e.offset + e.size).arg(b.size())};
    if (dir.type == IconFileType::kCursor && (e.hotspot.x() >= e.width || e.hotspot.y() >= e.height))
      return IconProblem{IconFileFailure::kBadDirectory, which + QStringLiteral(" has its hotspot outside the image")};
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
    return IconProblem{IconFileFailure::kTruncated, QStringLiteral("its PNG image ends inside the header")};
  const std::uint32_t width = be32(b, 16), height = be32(b, 20);
  if (width == 0 || height == 0)
    return IconProblem{IconFileFailure::kBadImage, QStringLiteral("its PNG image has no pixels")};
  if (width > kMaxSide || height > kMaxSide)
    return IconProblem{IconFileFailure::kTooLarge,
                       QStringLiteral("its PNG image is %1 x %2 pixels").arg(width).arg(height)};
  QImage image = QImage::fromData(b.data(), static_cast<int>(b.size()), "PNG");
  if (image.isNull()) return IconProblem{IconFileFailure::kBadImage, QStringLiteral("its PNG image cannot be read")};
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Where an icon's DIB keeps its parts, past the header the decoder reads.
struct DibLayout {
  int width = 0;
  int height = 0;  // half of biHeight: the colour rows; the mask has as many
  std::uint64_t maskOffset = 0;
  std::uint64_t maskStride = 0;
};

// Holds an icon's DIB header to the rules of icons: the Windows headers
// only, uncompressed, the depths icons use, a doubled height, and every row
// of colour and mask in the image's bytes.
Outcome<DibLayout> checkDibHeader(Bytes b) {
  using namespace imaging::bmp;
  if (b.size() < 4) return IconProblem{IconFileFailure::kTruncated, QStringLiteral("its image ends inside the header")};
  const std::uint32_t biSize = le32(b, 0);
  if (biSize == kCoreHeader)
    return IconProblem{IconFileFailure::kUnsupported, QStringLiteral("its image has an OS/2 header")};
  if (biSize != kInfoHeader && biSize != kInfoHeaderV4 && biSize != kInfoHeaderV5)
    return IconProblem{IconFileFailure::kBadImage,
                       QStringLiteral("its image header has an unknown size (%1)").arg(biSize)};
  if (b.size() < biSize)
    return IconProblem{IconFileFailure::kTruncated, QStringLiteral("its image ends inside the header")};
  const BitmapInfoHeader info = parseInfoHeader(b.first(biSize), HeaderKind::Windows);

  // biHeight counts the colour rows and the mask rows; a negative (top-down)
  // height has no meaning in an icon, and INT32_MIN is rejected with it.
  if (info.biWidth <= 0 || info.biHeight <= 0 || info.biHeight % 2 != 0)
    return IconProblem{IconFileFailure::kBadImage, QStringLiteral("its image has impossible dimensions")};
  if (info.biWidth > kMaxSide || info.biHeight / 2 > kMaxSide)
    return IconProblem{IconFileFailure::kTooLarge,
                       QStringLiteral("its image is %1 x %2 pixels").arg(info.biWidth).arg(info.biHeight / 2)};
  if (info.biPlanes != 1)
    return IconProblem{IconFileFailure::kBadImage, QStringLiteral("its image has %1 planes").arg(info.biPlanes)};
  if (info.biCompression != BI_RGB)
    return IconProblem{IconFileFailure::kUnsupported,
                       QStringLiteral("its image is compressed (type %1)").arg(info.biCompression)};
  const unsigned bits = info.biBitCount;
  const bool indexed = bits == 1 || bits == 4 || bits == 8;
  if (!indexed && bits != 24 && bits != 32)
    return IconProblem{bits == 16 ? IconFileFailure::kUnsupported : IconFileFailure::kBadImage,
                       QStringLiteral("its image has %1 bits per pixel").arg(bits)};
  // A direct-colour DIB may still carry a palette (a display hint): skip it.
  const std::uint64_t maxColours = indexed ? (1u << bits) : kMaxPaletteEntries;
  const std::uint64_t colours = info.biClrUsed != 0 ? info.biClrUsed : (indexed ? maxColours : 0);
  if (colours > maxColours)
    return IconProblem{IconFileFailure::kBadImage,
                       QStringLiteral("its image lists %1 palette colours").arg(info.biClrUsed)};

  DibLayout d;
  d.width = static_cast<int>(info.biWidth);
  d.height = static_cast<int>(info.biHeight / 2);
  const std::uint64_t colourStride = (static_cast<std::uint64_t>(d.width) * bits + 31) / 32 * 4;
  d.maskStride = (static_cast<std::uint64_t>(d.width) + 31) / 32 * 4;
  d.maskOffset = biSize + 4 * colours + colourStride * d.height;
  const std::uint64_t end = d.maskOffset + d.maskStride * d.height;
  if (end > b.size())
    return IconProblem{IconFileFailure::kTruncated,
                       QStringLiteral("its image needs %1 bytes but has %2").arg(end).arg(b.size())};
  return d;
}

// The decoded colour rows as an image. Alpha is 255 except where the DIB's
// 32-bit pixels carry alpha that some pixel uses.
Outcome<QImage> colourImage(imaging::Picture& picture) {
  const imaging::PictureInfo& info = picture.info();
  QImage image(static_cast<int>(info.width), static_cast<int>(info.height), QImage::Format_ARGB32);
  if (image.isNull())
    return IconProblem{IconFileFailure::kTooLarge, QStringLiteral("there is no memory for its image")};
  std::vector<std::uint8_t> row(picture.rowBytes());
  for (int y = 0; y < image.height(); ++y) {
    std::string error;
    if (!picture.readRows(static_cast<std::uint32_t>(y), 1, row, error))
      return IconProblem{IconFileFailure::kBadImage, QString::fromStdString(error)};
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      unsigned index = 0;
      switch (info.layout) {
        case imaging::PixelLayout::Rgba8:
          out[x] = qRgba(row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]);
          continue;
        case imaging::PixelLayout::Rgb8:
          out[x] = qRgb(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
          continue;
        case imaging::PixelLayout::Index1:
          index = (row[x / 8] >> (7 - x % 8)) & 1u;
          break;
        case imaging::PixelLayout::Index4:
          index = x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu;
          break;
        case imaging::PixelLayout::Index8:
          index = row[x];
          break;
        default:
          return IconProblem{IconFileFailure::kUnsupported, QStringLiteral("its image has an unexpected pixel layout")};
      }
      if (index >= info.palette.size())
        return IconProblem{IconFileFailure::kBadImage, QStringLiteral("its image uses a colour outside its palette")};
      const imaging::PaletteEntry& c = info.palette[index];
      out[x] = qRgb(c.red, c.green, c.blue);
    }
  }
  return image;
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

IconFileFailure iconFailure(imaging::LoadFailure failure) {
  switch (failure) {
    case imaging::LoadFailure::Truncated:
      return IconFileFailure::kTruncated;
    case imaging::LoadFailure::TooLarge:
      return IconFileFailure::kTooLarge;
    case imaging::LoadFailure::Unsupported:
      return IconFileFailure::kUnsupported;
    case imaging::LoadFailure::Io:
      return IconFileFailure::kUnreadable;
    default:
      return IconFileFailure::kBadImage;
  }
}

Outcome<QImage> decodeDib(Bytes b) {
  Outcome<DibLayout> header = checkDibHeader(b);
  if (const IconProblem* p = std::get_if<IconProblem>(&header)) return *p;
  const DibLayout& d = std::get<DibLayout>(header);
  imaging::DibOptions options;
  options.doubledHeight = true;
  options.alphaInFourthByte = true;
  imaging::LoadResult decoded = imaging::loadDibMemory(b, options);
  if (!decoded.picture) return IconProblem{iconFailure(decoded.failure), QString::fromStdString(decoded.message)};
  Outcome<QImage> colours = colourImage(*decoded.picture);
  if (const IconProblem* p = std::get_if<IconProblem>(&colours)) return *p;
  QImage image = std::get<QImage>(std::move(colours));
  // A 32-bit image with any alpha is drawn by its alpha alone; one whose alpha
  // is all zero comes from writers that relied on the mask (the decoder then
  // gives it no alpha channel).
  if (decoded.picture->info().layout == imaging::PixelLayout::Rgba8) return image;
  applyMask(b, d, image);
  return image;
}

Outcome<QImage> decodeEntry(Bytes file, const IconDirEntry& e) {
  const Bytes b = file.subspan(e.offset, e.size);
  const bool png =
      b.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), b.begin());
  return png ? decodePng(b) : decodeDib(b);
}

IconFileResult failed(const QString& name, const IconProblem& p) {
  IconFileResult r;
  r.failure = p.reason;
  r.message = QStringLiteral("%1: %2.").arg(name, p.what);
  return r;
}

}  // namespace

IconFileResult decodeIconFile(std::span<const std::uint8_t> bytes, const QString& name, IconFrameChoice choice) {
  Outcome<Directory> dirOutcome = readDirectory(bytes);
  if (const IconProblem* p = std::get_if<IconProblem>(&dirOutcome)) return failed(name, *p);
  const Directory& dir = std::get<Directory>(dirOutcome);

  IconFileResult result;
  result.type = dir.type;
  for (std::size_t i : chooseEntries(dir, choice)) {
    const IconDirEntry& e = dir.entries[i];
    Outcome<QImage> decoded = decodeEntry(bytes, e);
    if (IconProblem* p = std::get_if<IconProblem>(&decoded)) {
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
  if (!file.open(QIODevice::ReadOnly)) return failed(name, {IconFileFailure::kUnreadable, file.errorString()});
  if (file.size() > kMaxFileBytes)
    return failed(name, {IconFileFailure::kTooLarge, QStringLiteral("the file is %1 bytes long").arg(file.size())});
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) return failed(name, {IconFileFailure::kUnreadable, file.errorString()});
  const auto* first = reinterpret_cast<const std::uint8_t*>(data.constData());
  return decodeIconFile({first, static_cast<std::size_t>(data.size())}, name, choice);
}

namespace {
// QPixmap aborts the process without a QGuiApplication.
bool haveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }
}  // namespace

std::optional<QCursor> loadCursorFile(const QString& path, qreal scale) {
  if (!haveGuiApplication()) return std::nullopt;
  IconFileResult r = readIconFile(path, IconFrameChoice::kAll);
  if (r.failure != IconFileFailure::kNone) {
    qWarning().noquote() << r.message;
    return std::nullopt;
  }
  const int wanted = qRound(kCursorSide * std::max<qreal>(scale, 1.0));
  const auto side = [](const IconFrame& f) { return std::max(f.image.width(), f.image.height()); };
  // Fitting images before larger ones; among fitting the largest, among
  // larger the smallest; the first listed wins a tie.
  const auto better = [&](const IconFrame& a, const IconFrame& b) {
    const bool fitsA = side(a) <= wanted, fitsB = side(b) <= wanted;
    if (fitsA != fitsB) return fitsA;
    return fitsA ? side(a) > side(b) : side(a) < side(b);
  };
  const IconFrame& f = *std::min_element(r.frames.begin(), r.frames.end(), better);
  QPixmap pixmap = QPixmap::fromImage(f.image);
  pixmap.setDevicePixelRatio(std::max<qreal>(1.0, qreal(side(f)) / kCursorSide));
  // The hotspot in the image's own pixels: the X11 platform places it so
  // whatever the pixmap's device pixel ratio.
  return QCursor(pixmap, f.hotspot.x(), f.hotspot.y());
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
