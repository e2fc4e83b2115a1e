// The icon and cursor reader, and the files the build draws into the program
// folder: the cursor, the icons, the skin and the sample pictures.

#include "platform/cursorfile.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QImageReader>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

using platform::decodeIconFile;
using platform::IconFileFailure;
using platform::IconFileResult;
using platform::IconFrameChoice;
using Bytes = std::vector<std::uint8_t>;

namespace {

// FH_PROGRAM_DIR comes from the build as a string macro; every test on build-placed files resolves
// names against it, including subfolders such as Samples and icons.
QString programFile(const char* name) { return QDir(QStringLiteral(FH_PROGRAM_DIR)).filePath(QString::fromUtf8(name)); }

// An unopenable file gives an empty vector rather than an error, so callers must check emptiness
// or size before reading fields.
Bytes readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = f.readAll();
  return Bytes(all.begin(), all.end());
}

// Reads width bytes at at as little-endian by starting from the last byte: bytes 0x34, 0x12 with
// width 2 give 0x1234. at() throws std::out_of_range when a field runs past the end.
std::uint32_t le(const Bytes& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(le(b, at, 2)); }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le(b, at, 4); }

// Writes the low byte first; like le, it uses at(), so it only overwrites existing bytes and never
// grows the vector.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
// Grows by two bytes first, then writes the value into the new tail with put16.
void push16(Bytes& b, std::uint16_t v) {
  b.resize(b.size() + 2);
  put16(b, b.size() - 2, v);
}
void push32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}

// Reads from memory under the fixed name test.cur, which every failure message must start with;
// kAll asks for every image in the file.
IconFileResult decode(const Bytes& b, IconFrameChoice choice = IconFrameChoice::kAll) {
  return decodeIconFile(b, QStringLiteral("test.cur"), choice);
}

// ---- A hand-made DIB and icon file, written the way the format describes ----

struct DibFields {
  int width = 13;  // odd, so every depth pads its rows
  int height = 5;
  int bitCount = 8;
  // Written after the header as blue, green, red and a zero byte each.
  std::vector<QRgb> palette;
  std::uint32_t clrUsed = 0;                     // 0: palette.size() is written as is
  std::function<std::uint32_t(int, int)> pixel;  // index, or 0xAARRGGBB
  std::function<bool(int, int)> masked;          // AND bit set
};

// Builds a 40-byte header (size, width, doubled height, one plane, depth, then zero compression,
// image size and resolutions, the colour count and a zero important count), the palette, the
// colour rows and the AND mask rows. The height field counts colour and mask together, so height 5
// is written as 10.
Bytes dibBytes(const DibFields& s) {
  Bytes b;
  push32(b, 40);
  push32(b, static_cast<std::uint32_t>(s.width));
  push32(b, static_cast<std::uint32_t>(2 * s.height));
  push16(b, 1);
  push16(b, static_cast<std::uint16_t>(s.bitCount));
  push32(b, 0);
  push32(b, 0);
  push32(b, 0);
  push32(b, 0);
  push32(b, s.clrUsed ? s.clrUsed : static_cast<std::uint32_t>(s.palette.size()));
  push32(b, 0);
  for (QRgb c : s.palette) {
    b.push_back(static_cast<std::uint8_t>(qBlue(c)));
    b.push_back(static_cast<std::uint8_t>(qGreen(c)));
    b.push_back(static_cast<std::uint8_t>(qRed(c)));
    b.push_back(0);
  }
  // Rows are padded to whole 32-bit words: width 13 at 4 bits is 52 bits, (52 + 31) / 32 = 2
  // words, 8 bytes; at 24 bits 312 bits give 10 words, 40 bytes for 39 used. The 1-bit mask row of
  // 13 pixels takes 4 bytes.
  const std::size_t stride = (static_cast<std::size_t>(s.width) * s.bitCount + 31) / 32 * 4;
  const std::size_t maskStride = (static_cast<std::size_t>(s.width) + 31) / 32 * 4;
  // Rows are stored bottom-up, so the last picture row y = height - 1 is written first.
  for (int y = s.height - 1; y >= 0; --y) {
    Bytes row(stride, 0);
    for (int x = 0; x < s.width; ++x) {
      const std::uint32_t v = s.pixel(x, y);
      // Direct colour is written low byte first, so 0xAARRGGBB becomes blue, green, red and, only
      // at 32 bits, alpha; 24 bits drops the top byte.
      if (s.bitCount >= 24) {
        for (int i = 0; i < s.bitCount / 8; ++i)
          row[x * (s.bitCount / 8) + i] = static_cast<std::uint8_t>(v >> (8 * i));
      } else {
        // Several indices share a byte, leftmost in the high bits: at 4 bits x = 0 shifts by 4 and
        // x = 1 by 0; at 1 bit x = 0 shifts by 7.
        const int perByte = 8 / s.bitCount;
        row[x / perByte] |= static_cast<std::uint8_t>(v << (s.bitCount * (perByte - 1 - x % perByte)));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  // The mask is 1 bit per pixel in the same bottom-up order, leftmost pixel in bit 0x80, and a set
  // bit marks the pixel as masked.
  for (int y = s.height - 1; y >= 0; --y) {
    Bytes row(maskStride, 0);
    for (int x = 0; x < s.width; ++x)
      if (s.masked(x, y)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

struct Image {
  Bytes payload;
  int dirWidth = 0;  // as written in the directory
  int dirHeight = 0;
  QPoint hotspot;
};

// Lays out a 6-byte header (reserved 0, type, count), one 16-byte entry per image and then the
// payloads in the same order. Each entry holds width and height bytes, two zero bytes, the hotspot
// x and y, the payload size and its offset.
Bytes iconFileBytes(std::uint16_t type, const std::vector<Image>& images) {
  Bytes b;
  push16(b, 0);
  push16(b, type);
  push16(b, static_cast<std::uint16_t>(images.size()));
  // The first payload starts right after the directory: with one image at 6 + 16 = 22, the kDibAt
  // offset the damage cases use.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const Image& i : images) {
    b.push_back(static_cast<std::uint8_t>(i.dirWidth));
    b.push_back(static_cast<std::uint8_t>(i.dirHeight));
    b.push_back(0);
    b.push_back(0);
    push16(b, static_cast<std::uint16_t>(i.hotspot.x()));
    push16(b, static_cast<std::uint16_t>(i.hotspot.y()));
    push32(b, static_cast<std::uint32_t>(i.payload.size()));
    push32(b, offset);
    offset += static_cast<std::uint32_t>(i.payload.size());
  }
  for (const Image& i : images) b.insert(b.end(), i.payload.begin(), i.payload.end());
  return b;
}

// Gives n opaque colours: red rises from 0 to 255, blue falls, green steps by 37 modulo 256. n = 2
// gives (0, 0, 255) and (255, 37, 0); max(1, n - 1) keeps n = 1 from dividing by zero.
std::vector<QRgb> rampPalette(int n) {
  std::vector<QRgb> p;
  for (int i = 0; i < n; ++i)
    p.push_back(qRgb(i * 255 / std::max(1, n - 1), (i * 37) % 256, 255 - i * 255 / std::max(1, n - 1)));
  return p;
}

// The small cursor most table rows start from: 8 x 8, 4 bits, hotspot (2, 3).
constexpr std::size_t kDibAt = 6 + 16;
// A single-image cursor, type 2, whose payload is 40 header bytes, 64 palette bytes, 8 colour rows
// of 4 bytes and 8 mask rows of 4 bytes, 168 bytes in all, with the mask set along the diagonal.
Bytes smallCursor() {
  DibFields s;
  s.width = 8;
  s.height = 8;
  s.bitCount = 4;
  s.palette = rampPalette(16);
  s.pixel = [](int x, int y) { return static_cast<std::uint32_t>((x + 2 * y) % 16); };
  s.masked = [](int x, int y) { return x == y; };
  return iconFileBytes(2, {{dibBytes(s), 8, 8, QPoint(2, 3)}});
}

// Runs the library's own ico reader on the same bytes as a check independent of decodeIconFile; an
// unreachable index gives a null image, and the result is in straight alpha for comparison.
QImage qtIcoImage(const Bytes& file, int index) {
  QByteArray data(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  if (!reader.jumpToImage(index)) return {};
  return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// kStraight: equal straight-alpha pixels, two fully transparent pixels being
// equal whatever their colour. kAsDrawn: equal once premultiplied, which is
// what a reader that works in premultiplied alpha (Qt's) can promise.
enum class Compare { kStraight, kAsDrawn };

::testing::AssertionResult samePixels(const QImage& a, const QImage& b, Compare how = Compare::kStraight) {
  // Sizes are compared first, so pixel reads below never go out of range.
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << "sizes differ: " << a.width() << "x" << a.height() << " and " << b.width()
                                         << "x" << b.height();
  // Both sides go to one format; with kAsDrawn, colours are premultiplied, so half-transparent
  // pixels match once rounding is applied the same way on both.
  const QImage::Format f = how == Compare::kAsDrawn ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
  const QImage x = a.convertToFormat(f), y = b.convertToFormat(f);
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      // A pair of fully transparent pixels passes in both modes, whatever colour bits they carry.
      if (p != q && !(qAlpha(p) == 0 && qAlpha(q) == 0))
        return ::testing::AssertionFailure()
               << "pixel (" << col << ", " << row << ") is " << std::hex << p << " and " << q;
    }
  return ::testing::AssertionSuccess();
}

}  // namespace

// ---- The reader on hand-made files ------------------------------------------

TEST(IconFileReader, DecodesEveryDibDepthAsTheFormatDescribes) {
  // Masks a scattered set of pixels, among them (1, 1), (2, 3) and (3, 2), so each depth is
  // checked with some pixels masked and most not.
  const auto mask = [](int x, int y) { return (x * y) % 5 == 1; };
  // How far Qt's own reader, independent of ours, agrees with the format.
  enum class QtReader { kAgrees, kIgnoresMask, kDiffers };
  struct Case {
    const char* name;
    int bitCount;
    int colours;  // palette entries; 0 for direct colour
    std::function<std::uint32_t(int, int)> pixel;
    std::function<QRgb(int, int)> expected;  // before the mask
    bool maskApplies;
    QtReader qt;
  };
  const std::vector<QRgb> pal2 = rampPalette(2), pal16 = rampPalette(16), pal256 = rampPalette(256);
  // index(n) makes the stored index (x + 3y) mod n, matching the palette lookups in the expected
  // colours below.
  const auto index = [](int n) { return [n](int x, int y) { return static_cast<std::uint32_t>((x + 3 * y) % n); }; };
  // Keeps channels in range for the 13 x 5 image: red reaches 12 * 19 = 228 and green 4 * 50 =
  // 200.
  const auto rgb = [](int x, int y) { return qRgb(x * 19, y * 50, (x * y * 7) % 256); };
  const auto alpha = [](int x, int y) { return static_cast<int>((x * 20 + y * 3) % 256); };
  const std::vector<Case> cases = {
      {"1-bit", 1, 2, index(2), [&](int x, int y) { return pal2[(x + 3 * y) % 2]; }, true, QtReader::kAgrees},
      {"4-bit", 4, 16, index(16), [&](int x, int y) { return pal16[(x + 3 * y) % 16]; }, true, QtReader::kAgrees},
      {"8-bit", 8, 256, index(256), [&](int x, int y) { return pal256[(x + 3 * y) % 256]; }, true, QtReader::kAgrees},
      // Qt 6.4 leaves a 24-bit image opaque whatever its mask says.
      {"24-bit", 24, 0, [&](int x, int y) { return rgb(x, y) & 0xFFFFFFu; }, rgb, true, QtReader::kIgnoresMask},
      // Alpha present: the mask is ignored.
      {"32-bit alpha", 32, 0,
       [&](int x, int y) { return (rgb(x, y) & 0xFFFFFFu) | static_cast<std::uint32_t>(alpha(x, y)) << 24; },
       [&](int x, int y) { return qRgba(qRed(rgb(x, y)), qGreen(rgb(x, y)), qBlue(rgb(x, y)), alpha(x, y)); }, false,
       QtReader::kAgrees},
      // Alpha all zero: an old-style image drawn by its mask. Qt takes the zero
      // alpha at its word and shows nothing.
      {"32-bit mask", 32, 0, [&](int x, int y) { return rgb(x, y) & 0xFFFFFFu; }, rgb, true, QtReader::kDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DibFields s;
    s.bitCount = c.bitCount;
    s.palette = c.colours ? rampPalette(c.colours) : std::vector<QRgb>{};
    s.pixel = c.pixel;
    s.masked = mask;
    // Type 1 is an icon, so the hotspot words written as (1, 32) are not a hotspot; the reader
    // must put it at the centre, 13 / 2 = 6 and 5 / 2 = 2.
    const Bytes file = iconFileBytes(1, {{dibBytes(s), s.width, s.height, QPoint(1, 32)}});
    const IconFileResult r = decode(file);
    ASSERT_EQ(r.failure, IconFileFailure::kNone) << r.message.toStdString();
    ASSERT_EQ(r.frames.size(), 1u);
    QImage expected(s.width, s.height, QImage::Format_ARGB32);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) expected.setPixel(x, y, c.maskApplies && mask(x, y) ? 0u : c.expected(x, y));
    EXPECT_TRUE(samePixels(r.frames[0].image, expected));
    EXPECT_EQ(r.frames[0].hotspot, QPoint(6, 2)) << "an icon used as a pointer points from its centre";
    const QImage qt = qtIcoImage(file, 0);
    // A case marked kDiffers gets no comparison with the library reader at all.
    if (c.qt == QtReader::kAgrees) {
      EXPECT_TRUE(samePixels(qt, expected, Compare::kAsDrawn));
    }
    // Where the library reader ignores the mask, only the unmasked pixels must match exactly, in
    // straight alpha.
    if (c.qt == QtReader::kIgnoresMask) {
      for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
          if (!mask(x, y)) {
            EXPECT_EQ(qt.pixel(x, y), expected.pixel(x, y)) << x << ", " << y;
          }
    }
  }
}

// With kBestForCursor the cases bear out a limit of 32: the largest side up to 32 wins whatever
// the order ({48, 16} gives 16), nothing fitting gives the smallest ({64, 48, 128} gives 48), a
// tie keeps the first, and a lone 256 is taken.
TEST(IconFileReader, PointerTakesTheLargestImageThatFitsElseTheSmallest) {
  struct Case {
    std::vector<int> sides;
    int chosen;  // index into sides
  };
  const std::vector<Case> cases = {
      {{16, 32, 48}, 1}, {{48, 32, 16}, 1}, {{48, 16}, 1}, {{64, 48, 128}, 1}, {{24, 24}, 0}, {{256}, 0},
  };
  for (const Case& c : cases) {
    std::vector<Image> images;
    for (std::size_t i = 0; i < c.sides.size(); ++i) {
      DibFields s;
      s.width = s.height = c.sides[i];
      s.bitCount = 32;
      s.pixel = [](int, int) { return 0xFF208040u; };
      s.masked = [](int, int) { return false; };
      // The directory stores sides in one byte, so 256 is written as 0; the hotspot x is the
      // image's index so the chosen frame shows which entry its hotspot came from.
      images.push_back({dibBytes(s), c.sides[i] % 256, c.sides[i] % 256, QPoint(static_cast<int>(i), 1)});
    }
    const IconFileResult r = decode(iconFileBytes(2, images), IconFrameChoice::kBestForCursor);
    ASSERT_EQ(r.failure, IconFileFailure::kNone) << r.message.toStdString();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].image.width(), c.sides[c.chosen]);
    EXPECT_EQ(r.frames[0].hotspot, QPoint(c.chosen, 1)) << "the hotspot comes with its own image";
  }
}

TEST(IconFileReader, DamagedFilesAreRefusedWithTheirReason) {
  const Bytes good = smallCursor();
  ASSERT_EQ(decode(good).failure, IconFileFailure::kNone);
  // The first directory entry starts right after the 6-byte header; +4 and +6 are its hotspot, +8
  // the payload size and +12 the offset.
  const std::size_t dirEntry = 6;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    IconFileFailure expected;
  };
  const auto cut = [](std::size_t n) { return [n](Bytes& b) { b.resize(n); }; };
  const auto set16 = [](std::size_t at, std::uint16_t v) { return [=](Bytes& b) { put16(b, at, v); }; };
  const auto set32 = [](std::size_t at, std::uint32_t v) { return [=](Bytes& b) { put32(b, at, v); }; };
  // The order of checks is fixed by these cases: 60000 images is refused as too large before the
  // short directory is noticed, and a width of 5000 is too large while 1000 passes the limit and
  // then runs out of pixel bytes.
  const std::vector<Case> cases = {
      {"empty", cut(0), IconFileFailure::kTruncated},
      {"four bytes", cut(4), IconFileFailure::kTruncated},
      {"reserved word set", set16(0, 1), IconFileFailure::kNotIconFile},
      {"type 3", set16(2, 3), IconFileFailure::kNotIconFile},
      {"a BMP file",
       [](Bytes& b) {
         b[0] = 'B';
         b[1] = 'M';
       },
       IconFileFailure::kNotIconFile},
      {"no images", set16(4, 0), IconFileFailure::kBadDirectory},
      {"too many images", set16(4, 60000), IconFileFailure::kTooLarge},
      {"directory cut short",
       [](Bytes& b) {
         put16(b, 4, 2);
         // Two images need 6 + 32 directory bytes, but only 30 remain.
         b.resize(6 + 16 + 8);
       },
       IconFileFailure::kTruncated},
      {"image size zero", set32(dirEntry + 8, 0), IconFileFailure::kBadDirectory},
      {"image inside the directory", set32(dirEntry + 12, 10), IconFileFailure::kBadDirectory},
      {"image past the end", set32(dirEntry + 12, 100000), IconFileFailure::kTruncated},
      {"image longer than the file", set32(dirEntry + 8, 100000), IconFileFailure::kTruncated},
      {"offset plus size wraps in 32 bits",
       [=](Bytes& b) {
         // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so a sum checked in 32 bits would pass; the
         // reader must see it as past the end.
         put32(b, dirEntry + 12, 0xFFFFFFF0u);
         put32(b, dirEntry + 8, 0x20);
       },
       IconFileFailure::kTruncated},
      {"hotspot right of the image", set16(dirEntry + 4, 8), IconFileFailure::kBadDirectory},
      {"hotspot inside the listed size only",
       [=](Bytes& b) {
         // The directory claims 16 x 16, so y = 12 fits the listed size but not the 8 rows of the
         // DIB, which is what the hotspot must fit.
         b[dirEntry] = b[dirEntry + 1] = 16;
         put16(b, dirEntry + 6, 12);
       },
       IconFileFailure::kBadDirectory},
      {"OS/2 header", set32(kDibAt, 12), IconFileFailure::kUnsupported},
      {"unknown header size", set32(kDibAt, 41), IconFileFailure::kBadImage},
      {"header cut short",
       [](Bytes& b) {
         // The directory size shrinks to 20 and the file ends there, so the 40-byte header itself
         // is cut off.
         put32(b, 6 + 8, 20);
         b.resize(kDibAt + 20);
       },
       IconFileFailure::kTruncated},
      {"width zero", set32(kDibAt + 4, 0), IconFileFailure::kBadImage},
      {"width negative", set32(kDibAt + 4, 0xFFFFFFF8u), IconFileFailure::kBadImage},
      {"height odd", set32(kDibAt + 8, 15), IconFileFailure::kBadImage},
      {"height negative", set32(kDibAt + 8, static_cast<std::uint32_t>(-16)), IconFileFailure::kBadImage},
      {"height INT32_MIN", set32(kDibAt + 8, 0x80000000u), IconFileFailure::kBadImage},
      {"width beyond the limit", set32(kDibAt + 4, 5000), IconFileFailure::kTooLarge},
      {"width that needs more bytes than present", set32(kDibAt + 4, 1000), IconFileFailure::kTruncated},
      {"two planes", set16(kDibAt + 12, 2), IconFileFailure::kBadImage},
      {"RLE compression", set32(kDibAt + 16, 2), IconFileFailure::kUnsupported},
      {"16 bits per pixel", set16(kDibAt + 14, 16), IconFileFailure::kUnsupported},
      {"7 bits per pixel", set16(kDibAt + 14, 7), IconFileFailure::kBadImage},
      {"17 colours in a 4-bit palette", set32(kDibAt + 32, 17), IconFileFailure::kBadImage},
      {"mask rows missing",
       [](Bytes& b) {
         // Drops the 8 mask rows of 4 bytes and shrinks the directory size to match, so only the
         // DIB's own content is short.
         b.resize(b.size() - 8 * 4);
         put32(b, 6 + 8, static_cast<std::uint32_t>(b.size() - kDibAt));
       },
       IconFileFailure::kTruncated},
  };
  // Each case damages its own copy of the good cursor; every refusal must also return no frames
  // and a message that names the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    c.damage(b);
    const IconFileResult r = decode(b);
    EXPECT_EQ(r.failure, c.expected) << r.message.toStdString();
    EXPECT_TRUE(r.frames.empty());
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("test.cur: ")))
        << "messages name the file: " << r.message.toStdString();
  }
}

TEST(IconFileReader, RefusesPaletteIndexesBeyondThePalette) {
  DibFields s;
  s.bitCount = 4;
  s.palette = rampPalette(3);
  // The palette has 3 entries and the colour count says 3, while x % 4 reaches index 3.
  s.pixel = [](int x, int) { return static_cast<std::uint32_t>(x % 4); };  // index 3 is not in the palette
  s.masked = [](int, int) { return false; };
  const IconFileResult r = decode(iconFileBytes(1, {{dibBytes(s), 13, 5, {}}}));
  EXPECT_EQ(r.failure, IconFileFailure::kBadImage) << r.message.toStdString();
}

TEST(IconFileReader, PngImagesAreCheckedBeforeTheyAreDecoded) {
  QImage picture(20, 10, QImage::Format_ARGB32);
  picture.fill(qRgba(10, 200, 30, 128));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "PNG"));
  const Bytes pngBytes(png.begin(), png.end());
  // Puts the payload into a one-image icon whose directory lists 20 x 10.
  const auto withPayload = [](Bytes payload) { return iconFileBytes(1, {{std::move(payload), 20, 10, {}}}); };

  const IconFileResult ok = decode(withPayload(pngBytes));
  ASSERT_EQ(ok.failure, IconFileFailure::kNone) << ok.message.toStdString();
  EXPECT_TRUE(samePixels(ok.frames[0].image, picture));

  // The first 12 bytes end before the width and height, which sit at bytes 16 to 19, so the
  // dimensions cannot be read.
  Bytes header(pngBytes.begin(), pngBytes.begin() + 12);
  EXPECT_EQ(decode(withPayload(header)).failure, IconFileFailure::kTruncated);
  Bytes huge = pngBytes;
  huge[16] = huge[17] = 0;
  huge[18] = 0x13;  // 5000 pixels wide
  huge[19] = 0x88;
  EXPECT_EQ(decode(withPayload(huge)).failure, IconFileFailure::kTooLarge);
  // The first 40 bytes, dimensions included, stay intact and the rest is filled with 0xAB, so the
  // size check passes and decoding itself must fail.
  Bytes broken(pngBytes.begin(), pngBytes.begin() + 40);
  broken.resize(200, 0xAB);
  EXPECT_EQ(decode(withPayload(broken)).failure, IconFileFailure::kBadImage);
}

TEST(IconFileReader, AnyOneDamagedHeaderByteGivesAReasonOrASaneImage) {
  const Bytes good = smallCursor();
  // Covers the file header, the directory, the 40-byte DIB header and the 64-byte palette, each
  // byte set in turn to five values.
  for (std::size_t at = 0; at < kDibAt + 40 + 64; ++at)
    for (std::uint8_t value :
         {std::uint8_t{0x00}, std::uint8_t{0x01}, std::uint8_t{0x7F}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Bytes b = good;
      b[at] = value;
      const IconFileResult r = decode(b);
      // Any refusal is accepted as long as it carries a message; anything accepted must give one
      // non-null frame at most 1024 wide with its hotspot inside the picture.
      if (r.failure != IconFileFailure::kNone) {
        EXPECT_FALSE(r.message.isEmpty());
        continue;
      }
      ASSERT_EQ(r.frames.size(), 1u);
      const QImage& image = r.frames[0].image;
      EXPECT_FALSE(image.isNull()) << "byte " << at;
      EXPECT_LE(image.width(), 1024) << "byte " << at;
      EXPECT_TRUE(image.rect().contains(r.frames[0].hotspot)) << "byte " << at;
    }
}

TEST(IconFileReader, PublicLoadersGiveNothingForUnusableFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const Bytes hand = readBytes(programFile("HAND-M.CUR"));
  ASSERT_FALSE(hand.empty());
  // Empty, plain text, half of the real hand cursor, and its header plus two directory entries
  // with no image data.
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"empty.cur", {}},
      {"text.cur", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
      {"half.cur", Bytes(hand.begin(), hand.begin() + static_cast<std::ptrdiff_t>(hand.size() / 2))},
      {"directory-only.ico", Bytes(hand.begin(), hand.begin() + 6 + 32)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const QString path = dir.filePath(QString::fromUtf8(name));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    f.close();
    // Both public loaders report unusable files as an empty optional, not as an error.
    EXPECT_FALSE(platform::loadCursorFile(path).has_value());
    EXPECT_FALSE(platform::loadIconFile(path).has_value());
  }
  EXPECT_FALSE(platform::loadCursorFile(dir.filePath(QStringLiteral("missing.cur"))).has_value());
  // A missing file is told apart by readIconFile as kUnreadable.
  EXPECT_EQ(platform::readIconFile(dir.filePath(QStringLiteral("missing.cur"))).failure, IconFileFailure::kUnreadable);
}

// ---- The files the build draws ------------------------------------------------

TEST(ProgramFolderFiles, HandCursorPointsWithItsFingertip) {
  // The raw structure is checked by hand first, so the reader's answers can be compared with what
  // the file itself says.
  const Bytes file = readBytes(programFile("HAND-M.CUR"));
  ASSERT_GE(file.size(), 6u);
  EXPECT_EQ(le16(file, 0), 0);
  EXPECT_EQ(le16(file, 2), 2) << "a cursor, not an icon";
  const int count = le16(file, 4);
  std::optional<QPoint> written;
  int index32 = -1;
  for (int i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * static_cast<std::size_t>(i);
    const std::size_t dib = le32(file, at + 12);
    EXPECT_EQ(le32(file, dib), 40u) << "a BITMAPINFOHEADER DIB";
    EXPECT_EQ(le32(file, dib + 8), 2 * le32(file, dib + 4)) << "doubled height";
    EXPECT_EQ(le16(file, dib + 14), 32);
    // The 32 x 32 entry's hotspot is read straight from the directory words at +4 and +6.
    if (file[at] == 32 && file[at + 1] == 32) {
      written = QPoint(le16(file, at + 4), le16(file, at + 6));
      index32 = i;
    }
  }
  ASSERT_TRUE(written.has_value()) << "no 32 x 32 image";

  const std::optional<QCursor> cursor = platform::loadCursorFile(programFile("HAND-M.CUR"));
  ASSERT_TRUE(cursor.has_value());
  // The loaded cursor carries that 32 x 32 image's hotspot and, below, its size.
  EXPECT_EQ(cursor->hotSpot(), *written);
  const QImage image = cursor->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(32, 32));

  // topmost is the smallest row holding a pixel at least half opaque; the hotspot row must lie
  // within one row of it.
  int opaque = 0, clear = 0, topmost = 32;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const int a = qAlpha(image.pixel(x, y));
      opaque += a == 255;
      clear += a == 0;
      if (a >= 128) topmost = std::min(topmost, y);
    }
  EXPECT_GT(opaque, 150) << "a hand, not a speck";
  EXPECT_GT(clear, 300) << "the background shows through";
  EXPECT_GE(qAlpha(image.pixel(*written)), 128) << "the hotspot lies on the drawing";
  EXPECT_LE(std::abs(written->y() - topmost), 1) << "the hotspot is at the top of the finger";
  // Qt reads the same file without our help and must see the same hand.
  EXPECT_TRUE(samePixels(qtIcoImage(file, index32), image, Compare::kAsDrawn));
}

TEST(ProgramFolderFiles, IconsLoadInEverySize) {
  const std::optional<QIcon> drag = platform::loadIconFile(programFile("drag.ico"));
  ASSERT_TRUE(drag.has_value());
  // 48 and 64 pixels for screens at 1.5 and 2 device pixels per pixel.
  EXPECT_EQ(drag->availableSizes(), (QList<QSize>{QSize(32, 32), QSize(48, 48), QSize(64, 64)}));
  // readIconFile gives the raw frames, so the type and the first frame can be checked against the
  // library's reading of the same file.
  const IconFileResult dragFrames = platform::readIconFile(programFile("drag.ico"));
  ASSERT_EQ(dragFrames.failure, IconFileFailure::kNone);
  EXPECT_EQ(dragFrames.type, platform::IconFileType::kIcon);
  EXPECT_TRUE(
      samePixels(dragFrames.frames[0].image, qtIcoImage(readBytes(programFile("drag.ico")), 0), Compare::kAsDrawn));

  const std::optional<QIcon> program = platform::loadIconFile(programFile("fernhollow.ico"));
  ASSERT_TRUE(program.has_value());
  const IconFileResult frames = platform::readIconFile(programFile("fernhollow.ico"));
  ASSERT_EQ(frames.failure, IconFileFailure::kNone) << frames.message.toStdString();
  // The frames must come in this order, each matching the PNG of the same side in the icons
  // folder.
  const int sizes[] = {32, 48, 128, 256};
  ASSERT_EQ(frames.frames.size(), std::size(sizes));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_TRUE(program->availableSizes().contains(QSize(sizes[i], sizes[i])));
    // The window uses the PNGs; the icon file must show the very same pictures.
    const QImage png(programFile(QStringLiteral("icons/fernhollow-%1.png").arg(sizes[i]).toUtf8().constData()));
    ASSERT_FALSE(png.isNull());
    EXPECT_TRUE(samePixels(frames.frames[i].image, png.convertToFormat(QImage::Format_ARGB32)));
  }
}

// Every cut length from 0 to one byte short must be refused as truncated and never as another
// reason, so length is checked before content at every stage.
TEST(ProgramFolderFiles, EveryStrictPrefixOfTheCursorIsTruncated) {
  const Bytes file = readBytes(programFile("HAND-M.CUR"));
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(decode(file).failure, IconFileFailure::kNone);
  for (std::size_t n = 0; n < file.size(); ++n) {
    const IconFileResult r = decode(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
    ASSERT_EQ(r.failure, IconFileFailure::kTruncated) << "cut at " << n << ": " << r.message.toStdString();
  }
}

namespace {

// Walks an RLE8 stream as the format defines it and returns the indices, top
// row first; nullopt when the stream runs past a row, the picture or its bytes.
std::optional<Bytes> decodeRle8(const Bytes& s, int width, int height) {
  // Filled top row first, while the stream starts at the bottom row.
  Bytes out(static_cast<std::size_t>(width) * height, 0);
  int x = 0, row = 0;  // row counts from the bottom
  std::size_t i = 0;
  // Writes the next index of the current row, flipping the row to its top-down place; refuses a
  // pixel past the row end or past the last row.
  const auto put = [&](std::uint8_t v) {
    if (x >= width || row >= height) return false;
    out[static_cast<std::size_t>(height - 1 - row) * width + x++] = v;
    return true;
  };
  while (i + 1 < s.size()) {
    const std::uint8_t a = s[i], b = s[i + 1];
    i += 2;
    // An encoded run: a copies of index b. The pair 02 07 writes two pixels of index 7.
    if (a > 0) {
      for (int k = 0; k < a; ++k)
        if (!put(b)) return std::nullopt;
    } else if (b == 0) {
      if (x != width) return std::nullopt;  // every row is written out in full
      x = 0;
      ++row;
    } else if (b == 1) {
      // End of bitmap succeeds only on the last row, fully written, with no bytes after it. Width
      // 2, height 1 with 02 07 00 01 gives {7, 7}.
      return (x == width && row == height - 1 && i == s.size()) ? std::optional(out) : std::nullopt;
    } else if (b == 2) {
      return std::nullopt;  // deltas would leave pixels undefined; the samples use none
    } else {
      // Absolute mode: b literal indices follow, padded to an even count, so b = 3 consumes 4
      // bytes.
      if (i + b > s.size()) return std::nullopt;
      for (int k = 0; k < b; ++k)
        if (!put(s[i + k])) return std::nullopt;
      i += b + (b & 1);
    }
  }
  // A stream that runs out without an end-of-bitmap marker is refused.
  return std::nullopt;
}

}  // namespace

TEST(ProgramFolderFiles, SamplesHaveThePromisedDepthsAndCompressions) {
  constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiBitfields = 3;
  struct Sample {
    const char* name;
    std::uint32_t biSize;
    int bitCount;
    std::uint32_t compression;
    int minColours;  // distinct colours Qt's reader must find
  };
  const Sample samples[] = {
      {"fern-1bit.bmp", 40, 1, kBiRgb, 2},        {"hollow-4bit.bmp", 40, 4, kBiRgb, 14},
      {"leaves-8bit.bmp", 40, 8, kBiRgb, 200},    {"canopy-rle8.bmp", 40, 8, kBiRle8, 30},
      {"meadow-24bit.bmp", 40, 24, kBiRgb, 5000}, {"badge-32bit-alpha.bmp", 124, 32, kBiBitfields, 1000},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    const QString path = QDir(programFile("Samples")).filePath(QString::fromUtf8(s.name));
    const Bytes b = readBytes(path);
    ASSERT_GT(b.size(), 54u);
    EXPECT_LE(b.size(), 400u * 1024) << "samples stay small";
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // The size in the file header at byte 2 must equal the real file length.
    EXPECT_EQ(le32(b, 2), b.size()) << "bfSize";
    const std::uint32_t offBits = le32(b, 10), biSize = le32(b, 14);
    const auto width = static_cast<std::int32_t>(le32(b, 18)), height = static_cast<std::int32_t>(le32(b, 22));
    EXPECT_EQ(biSize, s.biSize);
    EXPECT_EQ(le16(b, 26), 1) << "biPlanes";
    EXPECT_EQ(le16(b, 28), s.bitCount);
    EXPECT_EQ(le32(b, 30), s.compression);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0) << "bottom-up rows";
    const std::uint32_t clrUsed = le32(b, 46);
    // Palette images must list between 2 and 2^bitCount colours; direct-colour ones list none.
    if (s.bitCount <= 8) {
      EXPECT_GE(clrUsed, 2u);
      EXPECT_LE(clrUsed, 1u << s.bitCount);
    } else {
      EXPECT_EQ(clrUsed, 0u);
    }
    // The pixels start right after the 14-byte file header, the info header and 4 bytes per
    // palette colour.
    ASSERT_EQ(offBits, 14 + biSize + 4 * clrUsed) << "pixels follow the palette";
    // Computed in 64 bits so width times depth cannot overflow before the word rounding.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * s.bitCount + 31) / 32 * 4;
    if (s.compression == kBiRle8) {
      EXPECT_EQ(le32(b, 34), b.size() - offBits) << "biSizeImage";
      const std::optional<Bytes> indices = decodeRle8(Bytes(b.begin() + offBits, b.end()), width, height);
      ASSERT_TRUE(indices.has_value()) << "a well-formed RLE8 stream";
      EXPECT_LT(*std::max_element(indices->begin(), indices->end()), clrUsed);
      // The compressed file, headers included, must be under half the size of the uncompressed
      // rows.
      EXPECT_LT(b.size(), stride * height / 2) << "compression pays";
    } else {
      EXPECT_EQ(offBits + stride * height, b.size()) << "every row present, padded to 4 bytes";
    }
    // Only the 124-byte header carries the channel masks, starting at byte 54 right after its
    // first 40 bytes.
    if (s.biSize == 124) {
      EXPECT_EQ(le32(b, 54), 0x00FF0000u);
      EXPECT_EQ(le32(b, 58), 0x0000FF00u);
      EXPECT_EQ(le32(b, 62), 0x000000FFu);
      EXPECT_EQ(le32(b, 66), 0xFF000000u) << "alpha mask";
      EXPECT_EQ(le32(b, 70), 0x73524742u) << "sRGB";
      int clear = 0, partial = 0, opaque = 0;
      // Pixels are 4 bytes with alpha last, so every fourth byte from offBits + 3 is an alpha
      // value.
      for (std::size_t at = offBits + 3; at < b.size(); at += 4) {
        clear += b[at] == 0;
        partial += b[at] > 0 && b[at] < 255;
        opaque += b[at] == 255;
      }
      EXPECT_GT(clear, 1000);
      EXPECT_GT(partial, 1000);
      EXPECT_GT(opaque, 100);
    }
    // Qt's BMP reader, independent of the tool, must read the picture whole.
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(width, height));
    // Only the 124-byte sample may come out with an alpha channel.
    EXPECT_EQ(image.hasAlphaChannel(), s.biSize == 124);
    QSet<QRgb> colours;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
      for (int x = 0; x < argb.width(); ++x) colours.insert(argb.pixel(x, y));
    EXPECT_GE(colours.size(), s.minColours);
    if (s.bitCount <= 8) {
      // A palette picture cannot show more distinct colours than it lists.
      EXPECT_LE(colours.size(), static_cast<qsizetype>(clrUsed));
    }
  }
}

TEST(ProgramFolderFiles, SkinIsValidStyleSheetThatColoursTheWindow) {
  QFile file(programFile("x/o.cjs"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  QStringDecoder utf8(QStringDecoder::Utf8);
  // The decoder records any invalid byte, which the next assertion reads.
  const QString sheet = utf8(bytes);
  ASSERT_FALSE(utf8.hasError()) << "the skin is UTF-8";
  // Captures the six-digit background colour set for the widget named Form1.
  const QRegularExpressionMatch form =
      QRegularExpression(QStringLiteral(R"(QWidget#Form1\s*\{[^}]*background-color:\s*(#[0-9a-fA-F]{6}))"))
          .match(sheet);
  ASSERT_TRUE(form.hasMatch()) << "the skin colours the main window";

  // Static because the handler is a capture-less lambda converted to a plain function pointer,
  // which cannot reach a local.
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { warnings << m; });
  QWidget window;
  // The object name makes the sheet's Form1 selector apply to this window.
  window.setObjectName(QStringLiteral("Form1"));
  window.resize(320, 360);
  auto* layout = new QVBoxLayout(&window);
  auto* group = new QGroupBox(QStringLiteral("Output"));
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(new QRadioButton(QStringLiteral("Same folder")));
  groupLayout->addWidget(new QLineEdit(QStringLiteral("/tmp")));
  layout->addWidget(group);
  layout->addWidget(new QTreeWidget);
  layout->addWidget(new QProgressBar);
  layout->addWidget(new QPushButton(QStringLiteral("Convert")));
  layout->addStretch();
  window.setStyleSheet(sheet);
  // Rendering applies the sheet; the previous handler goes back right after, so later messages are
  // not collected.
  const QImage shot = window.grab().toImage();
  qInstallMessageHandler(previous);

  EXPECT_TRUE(warnings.filter(QStringLiteral("parse"), Qt::CaseInsensitive).isEmpty())
      << warnings.join(QLatin1Char('\n')).toStdString();
  // The corner pixel lies below the stretch, where only the window's own background shows.
  EXPECT_EQ(shot.pixelColor(shot.width() - 3, shot.height() - 3), QColor(form.captured(1)))
      << "the window's own background";
}

TEST(ProgramFolderFiles, DrawingToolMakesTheSameBytesEveryTime) {
  QTemporaryDir first, second;
  ASSERT_TRUE(first.isValid() && second.isValid());
  QElapsedTimer timer;
  timer.start();
  // The tool writes into each folder in turn; each run gets 60 seconds and must exit normally with
  // code 0.
  for (const QTemporaryDir* dir : {&first, &second}) {
    QProcess tool;
    tool.start(QStringLiteral(FH_MAKE_ASSETS), {dir->path()});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  }
  // The time for both runs is recorded as a test property and is not checked.
  RecordProperty("two_runs_ms", static_cast<int>(timer.elapsed()));

  QStringList made;
  QDirIterator it(first.path(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) made << QDir(first.path()).relativeFilePath(it.next());
  made.sort();
  EXPECT_EQ(made.size(), 13) << made.join(QLatin1Char(' ')).toStdString();
  for (const QString& name : made) {
    SCOPED_TRACE(name.toStdString());
    const Bytes a = readBytes(QDir(first.path()).filePath(name));
    EXPECT_FALSE(a.empty());
    // Each file must be byte for byte the same in both runs and the same as the copy the build
    // placed.
    EXPECT_EQ(a, readBytes(QDir(second.path()).filePath(name)));
    EXPECT_EQ(a, readBytes(programFile(name.toUtf8().constData()))) << "the build placed this file";
  }
}
