// Loading pictures: the file's content chooses the decoder, other kinds keep
// their exact pixels through Qt's readers, and every failure names the file
// and the reason.

#include "platform/pictureloader.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "convert_testing.h"
#include "core/failure.h"
#include "core/pathtext.h"
#include "convert/saveasany.h"
#include "colour/icc.h"

namespace {

using namespace convert_testing;
using imaging::PixelLayout;

// Reads only row 0 into a buffer sized by rowBytes, so each case compares exactly one row's bytes.
// A failed read is recorded as a test failure together with the picture's own error text, and the
// buffer is still returned so the comparison after it runs as well.
std::vector<std::uint8_t> firstRow(imaging::Picture& picture) {
  std::vector<std::uint8_t> row(picture.rowBytes());
  std::string error;
  EXPECT_TRUE(picture.readRows(0, 1, row, error)) << error;
  return row;
}

// Copies the values' in-memory bytes as they are. The 16-bit expectations below are therefore in
// the machine's own byte order, which is the order the cases expect the picture to hand out.
template <typename T>
std::vector<std::uint8_t> bytesOf(std::initializer_list<T> values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

// Builds a 2×1 image with both pixels set to one colour, so every expected row holds that colour
// twice, once per pixel.
QImage filled(QImage::Format format, QRgb colour) {
  QImage image(2, 1, format);
  image.fill(QColor::fromRgba(colour));
  return image;
}

// Builds a single pixel set through the 64-bit colour path, so 16-bit formats get full-precision
// samples rather than 8-bit values widened.
QImage filled64(QImage::Format format, QRgba64 colour) {
  QImage image(1, 1, format);
  image.setPixelColor(0, 0, QColor::fromRgba64(colour));
  return image;
}

// Writes the 16-bit samples straight into the scan line, bypassing Qt's colour conversion, so the
// stored value is exactly the one given.
QImage grey16(std::uint16_t value) {
  QImage image(2, 1, QImage::Format_Grayscale16);
  auto* line = reinterpret_cast<std::uint16_t*>(image.scanLine(0));
  line[0] = line[1] = value;
  return image;
}

// The image is as wide as the index list, and each pixel gets its palette index directly. Because
// of this, the two mono storage orders describe the same pixels and can be compared with each
// other.
QImage indexed(QImage::Format format, const QList<QRgb>& table, std::initializer_list<int> indexes) {
  QImage image(static_cast<int>(indexes.size()), 1, format);
  image.setColorTable(table);
  int x = 0;
  for (int index : indexes) image.setPixel(x++, 0, static_cast<uint>(index));
  return image;
}

// Describes one Qt format: the factory builds the image, and layout and row say what
// PictureOfImage must make of it.
struct FormatCase {
  const char* name;
  std::function<QImage()> make;
  PixelLayout layout;
  std::vector<std::uint8_t> row;  // the first row as the picture hands it out
};

// Each case pins the layout chosen for one Qt format and the exact first row. Mono images of
// either bit order come out as Index1 with the leftmost pixel in the top bit: the indexes 1, 0, 1
// give 0b1010'0000. Opaque palettes stay indexed, 16-bit grey becomes three equal 16-bit channels,
// RGB565 at full red and blue gives 255, and 8-bit formats with padding or swapped order all come
// out as plain R, G, B.
TEST(PictureOfImage, KeepsEveryFormatsPixelsExactly) {
  const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
  const FormatCase cases[] = {
      {"mono",
       [&] {
         return indexed(QImage::Format_Mono, {black, white}, {1, 0, 1});
       },
       PixelLayout::Index1,
       {0b1010'0000}},
      {"mono, least significant bit first",
       [&] {
         // The LSB-first variant must give the same row as Format_Mono, so the Index1 bit order
         // does not follow Qt's storage order.
         return indexed(QImage::Format_MonoLSB, {black, white}, {1, 0, 1});
       },
       PixelLayout::Index1,
       {0b1010'0000}},
      {"indexed",
       [&] {
         // Every palette entry is opaque, so the picture stays indexed and the row holds the
         // indexes 2 and 0 themselves.
         return indexed(QImage::Format_Indexed8, {black, white, qRgb(1, 2, 3)}, {2, 0});
       },
       PixelLayout::Index8,
       {2, 0}},
      {"indexed with a translucent colour",
       [&] {
         // One translucent entry forces expansion. Each index becomes its palette colour with
         // alpha: entry 0 gives 10, 20, 30, 40 and the white entry gives 255 in all four channels.
         return indexed(QImage::Format_Indexed8, {qRgba(10, 20, 30, 40), white}, {0, 1});
       },
       PixelLayout::Rgba8,
       {10, 20, 30, 40, 255, 255, 255, 255}},
      {"grey", [&] { return filled(QImage::Format_Grayscale8, qRgb(77, 77, 77)); }, PixelLayout::Grey8, {77, 77}},
      {"16-bit grey", [&] { return grey16(0x1234); }, PixelLayout::Rgb16,
       bytesOf<std::uint16_t>({0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234})},
      {"RGB888",
       [&] { return filled(QImage::Format_RGB888, qRgb(10, 20, 30)); },
       PixelLayout::Rgb8,
       {10, 20, 30, 10, 20, 30}},
      {"BGR888",
       [&] { return filled(QImage::Format_BGR888, qRgb(10, 20, 30)); },
       PixelLayout::Rgb8,
       {10, 20, 30, 10, 20, 30}},
      {"RGB32",
       [&] { return filled(QImage::Format_RGB32, qRgb(10, 20, 30)); },
       PixelLayout::Rgb8,
       {10, 20, 30, 10, 20, 30}},
      {"ARGB32",
       [&] { return filled(QImage::Format_ARGB32, qRgba(10, 20, 30, 40)); },
       PixelLayout::Rgba8,
       {10, 20, 30, 40, 10, 20, 30, 40}},
      {"RGBX8888",
       [&] { return filled(QImage::Format_RGBX8888, qRgb(10, 20, 30)); },
       PixelLayout::Rgb8,
       {10, 20, 30, 10, 20, 30}},
      {"RGBA8888",
       [&] { return filled(QImage::Format_RGBA8888, qRgba(10, 20, 30, 40)); },
       PixelLayout::Rgba8,
       {10, 20, 30, 40, 10, 20, 30, 40}},
      {"premultiplied ARGB32, opaque",
       [&] { return filled(QImage::Format_ARGB32_Premultiplied, qRgb(10, 20, 30)); },
       PixelLayout::Rgba8,
       {10, 20, 30, 255, 10, 20, 30, 255}},
      {"RGB565",
       [&] { return filled(QImage::Format_RGB16, qRgb(255, 0, 255)); },
       PixelLayout::Rgb8,
       {255, 0, 255, 255, 0, 255}},
      {"RGBA64", [&] { return filled64(QImage::Format_RGBA64, QRgba64::fromRgba64(1000, 2000, 3000, 4000)); },
       PixelLayout::Rgba16, bytesOf<std::uint16_t>({1000, 2000, 3000, 4000})},
      {"RGBX64", [&] { return filled64(QImage::Format_RGBX64, QRgba64::fromRgba64(1000, 2000, 3000, 0xFFFF)); },
       PixelLayout::Rgb16, bytesOf<std::uint16_t>({1000, 2000, 3000})},
      {"30-bit RGB, opaque",
       [&] { return filled64(QImage::Format_RGB30, QRgba64::fromRgba64(0xFFFF, 0, 0xFFFF, 0xFFFF)); },
       PixelLayout::Rgb16, bytesOf<std::uint16_t>({0xFFFF, 0, 0xFFFF})},
  };
  // Default Limits give the normal decode budget, so none of these small images can be refused for
  // size.
  for (const FormatCase& c : cases) {
    const auto picture = platform::PictureOfImage(c.make(), imaging::Limits{}.maxDecodedBytes);
    // An ASSERT inside the loop ends the whole test at the first format that is not wrapped, since
    // the checks after it would dereference a null picture.
    ASSERT_TRUE(picture) << c.name;
    EXPECT_EQ(picture->info().layout, c.layout) << c.name;
    EXPECT_EQ(firstRow(*picture), c.row) << c.name;
  }
}

// Besides the pixels, the palette entries, the resolution of each axis in pixels per metre, and an
// ICC profile for an sRGB colour space must all carry over. The two axes get different resolutions
// so that swapping them would show.
TEST(PictureOfImage, KeepsPaletteResolutionAndColourProfile) {
  QImage image = indexed(QImage::Format_Indexed8, {qRgb(1, 2, 3), qRgb(4, 5, 6)}, {0, 1});
  image.setDotsPerMeterX(11811);  // 300 dpi
  image.setDotsPerMeterY(3937);   // 100 dpi
  image.setColorSpace(QColorSpace::SRgb);
  const auto picture = platform::PictureOfImage(image, imaging::Limits{}.maxDecodedBytes);
  ASSERT_TRUE(picture);
  const auto& info = picture->info();
  EXPECT_EQ(info.palette, (std::vector<imaging::PaletteEntry>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(info.xPixelsPerMetre, 11811);
  EXPECT_EQ(info.yPixelsPerMetre, 3937);
  // Only the presence of profile bytes is checked here, not their content.
  EXPECT_FALSE(info.iccProfile.empty());
}

// Another reader's view of the profile made here: Qt takes it for sRGB
// itself, primaries and tone curve alike.
TEST(ColourProfiles, QtReadsTheSrgbProfileMadeHereAsSrgb) {
  // Qt must both parse these bytes and classify them as sRGB. A valid but unrecognised colour
  // space would fail the two checks on primaries and transfer function.
  const std::vector<std::uint8_t>& made = imaging::icc::srgbProfile();
  const QColorSpace space =
      QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(made.data()), qsizetype(made.size())));
  ASSERT_TRUE(space.isValid());
  EXPECT_EQ(space.primaries(), QColorSpace::Primaries::SRgb);
  EXPECT_EQ(space.transferFunction(), QColorSpace::TransferFunction::SRgb);
}

// Each test gets a fresh temporary folder, which goes away with the fixture. path builds names
// inside that folder.
class LoadPictureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const QString& name) const { return dir.filePath(name); }

  // Converts `source` and compares the TIFF with the references.
  std::string convertAndCompare(const QString& source, const QStringList& refs) {
    // Returns "" only when loading, saving, naming and the pixel comparison all succeed. Otherwise
    // it returns the text of the first stage that failed, so EXPECT_EQ(..., "") prints why.
    const platform::LoadedPicture loaded = platform::LoadPicture(core::pathOfText(source));
    if (!loaded.picture) return loaded.failure.sentence();
    // The output goes beside the source with ".out.tif" appended, so a.png gives a.png.out.tif.
    // Tests that inspect the TIFF afterwards rebuild this same name.
    const QString target = source + QStringLiteral(".out.tif");
    const convert::SaveResult saved = convert::SaveBitmapToFile(
        loaded.picture->Handle(), imaging::OutputPlace::at(core::pathOfText(target)), convert::kTiffMimeType);
    if (!saved) return saved.failure->sentence();
    // The saved file has no name until nameIt gives it one. nameIt returns a problem only on
    // failure, so the comparison must come after it, when the file exists under target.
    if (auto naming = saved.saved->nameIt()) return naming->sentence();
    return mismatchWithReferences(target, refs);
  }

  QTemporaryDir dir;
};

TEST_F(LoadPictureTest, TheContentChoosesTheDecoderNotTheName) {
  // Returns early, counting as a pass, when the image suite's files are not available.
  if (!haveSuite()) return;
  // Qt's own BMP reader scales 16-bit colour differently from the suite's
  // references; only our decoder matches them.
  const QString bmpAsPng = copySuiteFile(QStringLiteral("rgb16-565.bmp"), dir.path(), QStringLiteral("a.png"));
  // a.png holds BMP bytes, so only a loader that looks at the content reaches the decoder whose
  // scaling matches the reference.
  EXPECT_EQ(convertAndCompare(bmpAsPng, {suiteFolder() + QStringLiteral("/ref/rgb16-565.png")}), "");

  const QString png = suiteFolder() + QStringLiteral("/ref/pal8.png");
  const QString pngAsBmp = path(QStringLiteral("b.bmp"));
  // This is a real PNG copied under a .bmp name, and its original file serves as the reference.
  ASSERT_TRUE(QFile::copy(png, pngAsBmp));
  EXPECT_EQ(convertAndCompare(pngAsBmp, {png}), "");
}

// Every kind of file our decoder reads reaches it through the loader, a
// bitmap array (whose first picture it decodes) as well as a plain BMP.
TEST_F(LoadPictureTest, EveryFileTheDecoderReadsReachesIt) {
  if (!haveSuite()) return;
  // The written array's first picture must convert to the same pixels as pal8's reference.
  const QString array = writeSuiteBitmapArray(dir.path(), QStringLiteral("array.bmp"));
  EXPECT_EQ(convertAndCompare(array, {suiteFolder() + QStringLiteral("/ref/pal8.png")}), "");

  const QString corpusCopy = path(QStringLiteral("corpus-array.bmp"));
  ASSERT_TRUE(QFile::copy(corpusBitmapArray(), corpusCopy));
  // With no references this call checks only loading, saving and naming. The pixels are compared
  // directly below against the corpus array's first picture.
  EXPECT_EQ(convertAndCompare(corpusCopy, {}), "");
  Rgba got;
  // Reads back the TIFF that convertAndCompare wrote under the ".out.tif" name.
  ASSERT_TRUE(readTiff(corpusCopy + QStringLiteral(".out.tif"), got));
  EXPECT_EQ(difference(got, corpusBitmapArrayFirstPicture()), "");
}

// Encodes the image as PNG into memory through a QBuffer over the byte array, so the stream can be
// embedded in a BMP.
QByteArray pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A BMP whose pixels are a PNG stream (biCompression 5).
QByteArray bmpWrappingPng(const QByteArray& png, int width, int height, int pixelsPerMetre) {
  QByteArray out;
  // These are little-endian writers: u16 emits the low byte first and u32 the low half first,
  // which is BMP's byte order.
  auto u16 = [&](quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
  auto u32 = [&](quint32 v) {
    u16(quint16(v & 0xFFFF));
    u16(quint16(v >> 16));
  };
  out.append("BM");
  // File header: the total size is the 14-byte file header plus the 40-byte info header plus the
  // stream. Next comes a zero u32 covering the two reserved 16-bit fields, then the pixel data
  // offset of 54.
  u32(quint32(14 + 40 + png.size()));
  u32(0);
  u32(14 + 40);
  // The info header is 40 bytes long. Width and height are written as given and need not match the
  // stream, which one failure case relies on.
  u32(40);
  u32(quint32(width));
  u32(quint32(height));
  u16(1);  // planes
  u16(0);  // bits per pixel: given by the stream
  u32(5);  // BI_PNG
  // The image-size field is the stream's length, and both resolution fields take the same value.
  u32(quint32(png.size()));
  u32(quint32(pixelsPerMetre));
  u32(quint32(pixelsPerMetre));
  // The colours-used and important-colours counts are both left at zero.
  u32(0);
  u32(0);
  return out + png;
}

// The 3×2 image has one differing pixel, so a row or column mix-up would show. The header's 11811
// pixels per metre is 11811 × 0.0254 = 299.9994 per inch, within 0.01 of the 300 checked below.
TEST_F(LoadPictureTest, ABmpWrappingAPngKeepsItsPixelsAndTheHeadersResolution) {
  QImage image(3, 2, QImage::Format_RGB888);
  image.fill(qRgb(9, 99, 199));
  image.setPixel(1, 1, qRgb(200, 100, 0));
  const QString source = path(QStringLiteral("wrapped.bmp"));
  writeBytes(source, bmpWrappingPng(pngBytes(image), 3, 2, 11811));
  const QString reference = path(QStringLiteral("reference.png"));
  ASSERT_TRUE(image.save(reference));
  EXPECT_EQ(convertAndCompare(source, {reference}), "");

  // TiffCloser closes the handle on every exit, including when an ASSERT below fails.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(QFile::encodeName(source + ".out.tif").constData(), "r"));
  ASSERT_TRUE(tif);
  float xResolution = 0;
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xResolution));
  EXPECT_NEAR(xResolution, 300.0, 0.01);
}

// reason is searched for anywhere in the sentence; number is the error code ErrorNumberOf must
// give.
struct FailureCase {
  const char* name;
  base::Path path;
  const char* reason;  // a part of the description after the path
  int number;
};

TEST_F(LoadPictureTest, FailuresNameTheFileAndTheReason) {
  if (!haveSuite()) return;
  const QByteArray bmp = fileBytes(suitePath(QStringLiteral("rgb24.bmp")));
  writeBytes(path(QStringLiteral("empty.bmp")), {});
  writeBytes(path(QStringLiteral("text.bmp")), "just some words\n");
  // 100 bytes short, of which the last row's 3 bytes of padding are not needed.
  writeBytes(path(QStringLiteral("truncated.bmp")), bmp.left(bmp.size() - 100));
  // A BM signature followed by 60 zero bytes is recognised as a BMP, but its header fields give
  // nothing usable.
  writeBytes(path(QStringLiteral("header.bmp")), QByteArray("BM") + QByteArray(60, '\0'));
  QImage small(4, 4, QImage::Format_RGB888);
  small.fill(Qt::red);
  const QByteArray png = pngBytes(small);
  // The stream is 4×4 while the header claims 5×4, so the failure must report the stream's actual
  // size.
  writeBytes(path(QStringLiteral("mismatch.bmp")), bmpWrappingPng(png, 5, 4, 0));
  // chopped(10) removes the last 10 bytes, which all lie in the embedded PNG stream.
  writeBytes(path(QStringLiteral("short.bmp")), bmpWrappingPng(png, 4, 4, 0).chopped(10));
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("folder.bmp"))));
  // mkfifo makes a named pipe, which the loader has to reject by its kind.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.bmp"))).constData(), 0644), 0);
  // This name is built from raw bytes rather than through pathOfText, so the byte that is not
  // UTF-8 reaches the file system unchanged.
  const base::Path oddPipe(QFile::encodeName(dir.path()).toStdString() + "/pipe\xe9.bmp");
  ASSERT_EQ(::mkfifo(oddPipe.c_str(), 0644), 0);

  const FailureCase cases[] = {
      {"missing", core::pathOfText(path(QStringLiteral("missing.bmp"))), "no such file or folder",
       core::kErrFileNotFound},
      {"empty", core::pathOfText(path(QStringLiteral("empty.bmp"))), "empty", core::kErrInvalidPicture},
      {"not a picture", core::pathOfText(path(QStringLiteral("text.bmp"))), "not a picture", core::kErrInvalidPicture},
      {"truncated", core::pathOfText(path(QStringLiteral("truncated.bmp"))), "truncated: 97 bytes",
       core::kErrInvalidPicture},
      {"bad header", core::pathOfText(path(QStringLiteral("header.bmp"))), "bad BMP header", core::kErrInvalidPicture},
      {"wrapped stream of another size", core::pathOfText(path(QStringLiteral("mismatch.bmp"))), "4 × 4 pixels",
       core::kErrInvalidPicture},
      {"wrapped stream cut short", core::pathOfText(path(QStringLiteral("short.bmp"))), "truncated",
       core::kErrInvalidPicture},
      {"a folder", core::pathOfText(path(QStringLiteral("folder.bmp"))), "a folder", core::kErrInvalidPicture},
      // Opening a pipe for reading would wait for a writer for ever, also
      // one whose name is not UTF-8.
      {"a pipe", core::pathOfText(path(QStringLiteral("pipe.bmp"))), "not a regular file", core::kErrInvalidPicture},
      {"a pipe named in Latin-1", oddPipe, "not a regular file", core::kErrInvalidPicture},
  };
  for (const FailureCase& c : cases) {
    const platform::LoadedPicture loaded = platform::LoadPicture(c.path);
    ASSERT_FALSE(loaded.picture) << c.name << ": loaded";
    const std::string sentence = loaded.failure.sentence();
    // rfind with position 0 matches only at the start, so this checks that the sentence begins
    // with "Cannot load <shown path>: ".
    EXPECT_EQ(sentence.rfind("Cannot load " + c.path.shown() + ": ", 0), 0u) << c.name << ": " << sentence;
    EXPECT_NE(sentence.find(c.reason), std::string::npos) << c.name << ": " << sentence;
    EXPECT_EQ(core::ErrorNumberOf(loaded.failure), c.number) << c.name;
  }
}

// A name is the file system's bytes: one that is not UTF-8 loads like any
// other, and its failures show the odd byte escaped.
TEST_F(LoadPictureTest, ANameThatIsNotUtf8LoadsByItsBytes) {
  if (!haveSuite()) return;
  const std::string folder = QFile::encodeName(dir.path()).toStdString();
  const base::Path latin1(folder + "/caf\xe9.bmp");
  writeBytes(QString::fromStdString(folder + "/plain.bmp"), fileBytes(suitePath(QStringLiteral("rgb24.bmp"))));
  // The file is written under a plain name and then renamed with the raw byte path, which keeps
  // the odd name out of any QString conversion.
  ASSERT_EQ(::rename((folder + "/plain.bmp").c_str(), latin1.c_str()), 0);
  const platform::LoadedPicture loaded = platform::LoadPicture(latin1);
  ASSERT_TRUE(loaded.picture) << loaded.failure.sentence();
  // A width of 127 shows the real rgb24.bmp was decoded, not just opened.
  EXPECT_EQ(loaded.picture->Info().width, 127u);
  // The picture says where it came from: its file's name, as its bytes,
  // and its modification time.
  struct stat status {};
  ASSERT_EQ(::stat(latin1.c_str(), &status), 0);
  // name is only the file's last component, byte for byte.
  EXPECT_EQ(loaded.picture->Pixels().origin().name, "caf\xe9.bmp");
  // modified holds whole seconds, compared with stat's st_mtim.
  EXPECT_EQ(loaded.picture->Pixels().origin().modified, status.st_mtim.tv_sec);
  const platform::LoadedPicture missing = platform::LoadPicture(base::Path(folder + "/gone\xe9.bmp"));
  // In failure text the byte that is not UTF-8 appears as a backslash-x escape with capital hex
  // digits.
  EXPECT_NE(missing.failure.sentence().find("gone\\xE9.bmp"), std::string::npos) << missing.failure.sentence();
}

TEST_F(LoadPictureTest, OtherKindsAreHeldToTheMemoryLimit) {
  QImage rgb(64, 64, QImage::Format_RGB888);
  rgb.fill(Qt::green);
  // An 8-bit palette with a see-through colour is decoded at one byte per
  // pixel but converted to four: the converted copy counts too.
  QImage palette(64, 64, QImage::Format_Indexed8);
  palette.setColorTable({qRgba(0, 0, 0, 0), qRgba(255, 0, 0, 255)});
  palette.fill(1);
  struct Case {
    const char* name;
    QImage image;
    std::uint64_t limit;
  };
  // For the palette case the decode needs 64 × 64 × 1 = 4096 bytes, which fits under the limit of
  // 12288. The four-byte copy adds 64 × 64 × 4 = 16384 bytes, which pushes the total past the
  // limit.
  const Case cases[] = {
      {"rgb.png", rgb, 64 * 64},              // a quarter of what its pixels need
      {"palette.png", palette, 64 * 64 * 3},  // enough for the decode, not the copy
  };
  for (const Case& c : cases) {
    const QString source = path(QString::fromUtf8(c.name));
    ASSERT_TRUE(c.image.save(source));
    imaging::Limits limits;
    limits.maxDecodedBytes = c.limit;
    const platform::LoadedPicture limited = platform::LoadPicture(core::pathOfText(source), limits);
    ASSERT_FALSE(limited.picture) << c.name << ": loaded";
    // A size refusal is told by its reason text and by kErrOutOfMemory, not by a generic
    // invalid-picture code.
    EXPECT_NE(limited.failure.reason().find("too large"), std::string::npos) << limited.failure.sentence();
    EXPECT_EQ(core::ErrorNumberOf(limited.failure), core::kErrOutOfMemory);
    // The same file loads under default limits, so the refusal came from the limit and not from
    // the file.
    EXPECT_TRUE(platform::LoadPicture(core::pathOfText(source)).picture) << c.name;
  }
}

}  // namespace
