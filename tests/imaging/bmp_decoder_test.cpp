// The BMP decoder against the shared BMP suite (every "good" file must match
// its reference rendering exactly), against small files built here for each
// rule, and against malformed files that must fail with a named reason.

#include "bmp_memory.h"
#include "bmp/decoder.h"
#include "bmp_builder.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Opens `path` and hands it to the decoder, as the picture loader does.
imaging::LoadResult loadFile(const std::string& path) {
  // The descriptor is handed over owned; when open fails, -1 is passed on, which the
  // unreadable-file test expects to end as an Io failure.
  return imaging::loadBmpFile(base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

namespace fs = std::filesystem;
using imaging::LoadFailure;
using imaging::LoadResult;
using imaging::PaletteEntry;
using imaging::Picture;
using imaging::PictureInfo;
using imaging::PixelLayout;
using namespace bmp_builder;

// The colour-space values for a profile held inside the file and one named by a file path.
constexpr std::uint32_t kEmbedded = 0x4D424544;  // 'MBED'
constexpr std::uint32_t kLinked = 0x4C494E4B;    // 'LINK'

// Writes the given bytes to picture.bmp in its own scratch folder, which lives as long as the
// object does.
class TempFile {
 public:
  // folder_ is declared before path_, so it already exists when path_ is built from it.
  explicit TempFile(const Bytes& bytes) : path_(folder_.path() / "picture.bmp") { write(bytes); }
  void write(const Bytes& bytes) const {
    // Each write truncates first, so a rewrite never leaves old bytes past the new end.
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string path() const { return path_.string(); }

 private:
  ScratchFolder folder_{"fh-bmp"};
  fs::path path_;
};

// ---- Reading pictures back -----------------------------------------------------

Bytes readAll(Picture& picture) {
  // Reads every row at once, top row first, into a buffer sized from the picture's own row stride.
  Bytes rows(picture.rowBytes() * picture.info().height);
  std::string error;
  EXPECT_TRUE(picture.readRows(0, picture.info().height, rows, error)) << error;
  return rows;
}

std::uint16_t sample16(const Bytes& rows, std::size_t index) {
  std::uint16_t v = 0;
  // Reads one sample in native byte order without assuming the buffer is aligned.
  std::memcpy(&v, rows.data() + 2 * index, 2);
  return v;
}

// Every layout as 8-bit RGBA: palette indices expanded (past the palette is
// black), 16-bit samples rounded to 8 bits.
Bytes toRgba8(const PictureInfo& info, const Bytes& rows) {
  const std::uint64_t stride = imaging::rowBytes(info.layout, info.width);
  Bytes out;
  out.reserve(std::size_t{info.width} * info.height * 4);
  // Rounds a 16-bit sample to 8 bits: 65535 gives 255, and 32768 gives (32768 × 255 + 32767) /
  // 65535 = 128.
  auto to8 = [](std::uint32_t v16) { return static_cast<std::uint8_t>((v16 * 255 + 32767) / 65535); };
  for (std::uint32_t y = 0; y < info.height; ++y) {
    const std::uint8_t* row = rows.data() + y * stride;
    for (std::uint32_t x = 0; x < info.width; ++x) {
      std::array<std::uint8_t, 4> px{0, 0, 0, 255};
      auto fromIndex = [&](unsigned index) {
        // An index at or past the palette size takes a value-initialized entry.
        const PaletteEntry e = index < info.palette.size() ? info.palette[index] : PaletteEntry{};
        px = {e.red, e.green, e.blue, 255};
      };
      switch (info.layout) {
        case PixelLayout::Index1:
          // Index1 packs eight pixels per byte, leftmost in the high bit, so x = 3 reads bit 4 of
          // byte 0.
          fromIndex((row[x / 8] >> (7 - x % 8)) & 1);
          break;
        case PixelLayout::Index4:
          // Index4 keeps the left pixel of each pair in the high nibble.
          fromIndex(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15);
          break;
        case PixelLayout::Index8:
          fromIndex(row[x]);
          break;
        case PixelLayout::Grey8:
          px = {row[x], row[x], row[x], 255};
          break;
        case PixelLayout::Rgb8:
          px = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
          break;
        case PixelLayout::Rgba8:
          px = {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
          break;
        case PixelLayout::Rgb16:
        case PixelLayout::Rgba16: {
          const unsigned n = info.layout == PixelLayout::Rgb16 ? 3 : 4;
          // Copies this pixel's n 16-bit samples so that sample16 can index them from zero.
          Bytes pixel(row + 2 * n * x, row + 2 * n * (x + 1));
          for (unsigned c = 0; c < n; ++c) px[c] = to8(sample16(pixel, c));
          break;
        }
      }
      out.insert(out.end(), px.begin(), px.end());
    }
  }
  return out;
}

// Pixels packed as RGBA, four bytes per pixel, row after row, as libpng writes them here.
struct Rgba8Image {
  std::uint32_t width = 0, height = 0;
  Bytes pixels;
};

std::optional<Rgba8Image> readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // The format is set after the header is read and before PNG_IMAGE_SIZE, because that size
  // depends on the format asked for.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Rgba8Image out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 lets libpng pack rows back to back; on failure the image is freed here.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// Equal in size and in every RGBA value, colour not counting where both
// pixels are fully transparent. Reports the first difference.
::testing::AssertionResult sameRgba(const Rgba8Image& expected, std::uint32_t width, std::uint32_t height,
                                    const Bytes& actual) {
  // Sizes are compared first, so the pixel loop can index expected at the same offsets as actual.
  if (expected.width != width || expected.height != height) {
    return ::testing::AssertionFailure() << "size " << width << "×" << height << ", expected " << expected.width << "×"
                                         << expected.height;
  }
  for (std::size_t i = 0; i < actual.size(); i += 4) {
    // When both alphas are 0 only the alpha byte is compared, because c starts at 3.
    const bool bothClear = expected.pixels[i + 3] == 0 && actual[i + 3] == 0;
    for (std::size_t c = bothClear ? 3 : 0; c < 4; ++c) {
      if (expected.pixels[i + c] != actual[i + c]) {
        // Turns the pixel index into (x, y): with width 4, pixel 9 is (1, 2).
        const std::size_t pixel = i / 4;
        return ::testing::AssertionFailure()
               << "pixel (" << pixel % width << ", " << pixel / width << ") channel " << c << " is "
               << int(actual[i + c]) << ", expected " << int(expected.pixels[i + c]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A picture decoded from memory, kept together with the bytes it reads.
struct Decoded {
  Bytes bytes;
  LoadResult result;
  // Throws when loading failed, so a test stops with the loader's message instead of using an
  // empty pointer.
  Picture& picture() const {
    if (!result.picture) throw std::runtime_error("no picture: " + result.message);
    return *result.picture;
  }
  const PictureInfo& info() const { return picture().info(); }
};

Decoded decodeOk(Bytes bytes) {
  // The bytes are moved in first, and the decoder reads that buffer, because a picture from memory
  // keeps reading it; moving a vector keeps its storage, so the result stays valid after return.
  Decoded decoded{std::move(bytes), {}};
  decoded.result = bmp_memory::loadBmpMemory(decoded.bytes);
  // EXPECT rather than ASSERT, so the result is still returned and callers such as picture()
  // report the message.
  EXPECT_EQ(decoded.result.failure, LoadFailure::None) << decoded.result.message;
  return decoded;
}

// ---- The BMP suite ---------------------------------------------------------------

const std::string kSuiteDir = FH_BMPSUITE_DIR;

struct SuiteCase {
  std::string file;                     // relative to the suite folder
  std::vector<std::string> references;  // in ref/, any one may match
};

// One case per line of expected.tsv; a missing suite gives one case that fails.
std::vector<SuiteCase> suiteCases() {
  // Each line names a suite file and then one or more reference PNGs, separated by whitespace;
  // blank lines and lines starting with "#" are skipped.
  std::ifstream table(kSuiteDir + "/expected.tsv");
  std::vector<SuiteCase> cases;
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    SuiteCase c;
    fields >> c.file;
    for (std::string ref; fields >> ref;) c.references.push_back(ref);
    cases.push_back(c);
  }
  if (cases.empty()) cases.push_back({"", {}});
  return cases;
}

// Prints only the file name, so test output names the case briefly.
void PrintTo(const SuiteCase& c, std::ostream* os) { *os << c.file; }

class BmpSuite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(BmpSuite, DecodesExactlyToItsReference) {
  const SuiteCase& c = GetParam();
  ASSERT_FALSE(c.file.empty()) << "the BMP suite is missing: no expected.tsv in " << kSuiteDir
                               << " (the repository keeps it in tests/data/bmpsuite)";
  ASSERT_FALSE(c.references.empty()) << c.file << " names no reference";
  // Through the file path (streamed rows) and the memory path alike.
  const std::string path = kSuiteDir + "/" + c.file;
  std::ifstream in(path, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bytes.empty()) << "cannot read " << path;
  // Each file is decoded twice, streamed from the file and from memory, and both must match a
  // reference.
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "read from the file" : "read from memory");
    LoadResult result = fromFile ? loadFile(path) : bmp_memory::loadBmpMemory(bytes);
    ASSERT_EQ(result.failure, LoadFailure::None) << c.file << ": " << result.message;
    const PictureInfo& info = result.picture->info();
    const Bytes rgba = toRgba8(info, readAll(*result.picture));
    std::string mismatches;
    bool matched = false;
    for (const std::string& ref : c.references) {
      const std::optional<Rgba8Image> expected = readPng(kSuiteDir + "/ref/" + ref);
      ASSERT_TRUE(expected) << "cannot read the reference " << ref;
      // Any one reference may match, but every reference's message is kept for the failure report.
      const auto same = sameRgba(*expected, info.width, info.height, rgba);
      matched = matched || same;
      mismatches += " " + ref + ": " + same.message();
    }
    EXPECT_TRUE(matched) << c.file << " matches no reference:" << mismatches;
  }
}

INSTANTIATE_TEST_SUITE_P(Good, BmpSuite, ::testing::ValuesIn(suiteCases()),
                         [](const ::testing::TestParamInfo<SuiteCase>& info) {
                           // Test names come from the file stem with each character that is not a
                           // letter or digit replaced by "_", since gtest names allow only
                           // letters, digits and underscores.
                           std::string name = fs::path(info.param.file).stem().string();
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                           return name.empty() ? std::string("SuiteMissing") : name;
                         });

// ---- Malformed files -----------------------------------------------------------------

struct BadCase {
  const char* name;
  Bytes bytes;
  LoadFailure failure;
  // Text that the failure message must contain, not the whole message.
  const char* messagePart;
};

// Copies a valid file and overwrites one field, so each bad case differs from a good file in a
// single place.
Bytes withField32(Bytes bytes, std::size_t at, std::uint32_t value) {
  put32(bytes, at, value);
  return bytes;
}
Bytes withField16(Bytes bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, value);
  return bytes;
}
// Shortens the file to size bytes, as if it were truncated.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

BmpLayout rgb24(std::int32_t width, std::int32_t height) {
  BmpLayout s;
  s.width = width;
  s.height = height;
  // Rows of 3 bytes per pixel rounded up to a multiple of 4, times the absolute height: width 2
  // gives (6 + 3) / 4 × 4 = 8 bytes per row.
  s.pixels.assign((static_cast<std::size_t>(width) * 3 + 3) / 4 * 4 * static_cast<std::size_t>(std::abs(height)), 0x40);
  return s;
}

BmpLayout bitfields(std::uint16_t bits, std::vector<std::uint32_t> masks, std::uint32_t headerSize = 40) {
  BmpLayout s;
  s.headerSize = headerSize;
  s.bits = bits;
  // Compression 3, the value kBitfields names below, so that masks follow the info header.
  s.compression = 3;
  s.masks = std::move(masks);
  s.pixels.assign(4, 0);
  return s;
}

// OS/2 2.x RLE24: a 64-byte OS/2 header, 24 bits, compression 4.
BmpLayout rle24Layout(std::int32_t width, std::int32_t height, Bytes stream) {
  BmpLayout s;
  s.headerSize = 64;
  s.bits = 24;
  s.compression = 4;
  s.width = width;
  s.height = height;
  s.pixels = std::move(stream);
  return s;
}

BmpLayout withSizeImage(BmpLayout s, std::uint32_t sizeImage) {
  s.sizeImage = sizeImage;
  return s;
}

// Declared ahead because badCases uses it before its definition among the pixel helpers.
BmpLayout indexed(std::uint16_t bits, std::uint32_t clrUsed, Bytes row, std::int32_t width);

// Builds each malformed file from a valid one by changing one thing: a field, the length, or one
// setting of a layout.
std::vector<BadCase> badCases() {
  const Bytes good = makeBmp(rgb24(4, 4));  // 54 bytes of headers, 48 of pixels
  BmpLayout os2 = rgb24(2, 2);
  // A 64-byte header is the OS/2 2.x form, where compression 3 is Huffman and 4 is RLE24, as the
  // expected messages below say.
  os2.headerSize = 64;
  BmpLayout huffman = os2;
  huffman.compression = 3;
  BmpLayout rle24 = os2;
  rle24.bits = 8;
  rle24.compression = 4;
  BmpLayout os2Other = os2;
  os2Other.compression = 5;
  BmpLayout offsetInPalette = indexed(8, 4, {3}, 1);
  // Data offset 62 lies 8 bytes into a palette of four 4-byte entries, which runs from 54 to 70.
  offsetInPalette.dataOffset = 14 + 40 + 8;
  BmpLayout hugePalette = rgb24(2, 2);
  hugePalette.bits = 8;
  hugePalette.clrUsed = 0xFFFFFFFF;
  BmpLayout profileOutside = rgb24(2, 2);
  profileOutside.headerSize = 124;
  profileOutside.csType = kEmbedded;
  profileOutside.profile = Bytes(16, 7);
  // The profile offset points far past the end of the file.
  profileOutside.profileData = 0xFFFFFFF0;
  BmpLayout cmyk = rgb24(2, 2);
  // Compression 11 is the one that the expected message calls CMYK.
  cmyk.compression = 11;

  // Worked numbers: the good file is 102 bytes, so pixels at 1000 end at 1048, which is 946 bytes
  // missing; a cut at 30 leaves 24 of the 54 header bytes missing; 70000 × 70000 is above
  // 4294967296 pixels; the stated RLE24 size 16 with a 5-byte stream leaves 11 missing.
  return {
      {"Empty", {}, LoadFailure::NotBmp, "not a BMP picture"},
      {"OtherFormat", {'P', 'K', 3, 4, 0, 0, 0, 0}, LoadFailure::NotBmp, "not a BMP picture"},
      {"ArrayNextPastEnd", withField32(bitmapArray({good}), 6, 5000), LoadFailure::BadHeader,
       "next picture at byte 5000 lies outside the file"},
      {"ArrayNextLoopsBack", withField32(bitmapArray({good, good}), 14 + 102 + 6, 14 + 102), LoadFailure::BadHeader,
       "before the one that names it"},
      {"ArrayNextNotAnArrayHeader", withField16(bitmapArray({good, good}), 14 + 102, 'B' | 'M' << 8),
       LoadFailure::BadHeader, "is not an array header"},
      {"ArrayOfIcons", withField16(bitmapArray({good}), 14, 'C' | 'I' << 8), LoadFailure::Unsupported,
       "bitmap array of icons or pointers"},
      {"ArrayOffsetsNotFromFileStart", withField32(bitmapArray({good}), 14 + 10, 54), LoadFailure::BadHeader,
       "offset 54 lies inside the headers"},
      {"ArrayCut", cut(bitmapArray({good}), 20), LoadFailure::Truncated, "the file is truncated"},
      {"FileHeaderCut", cut(good, 10), LoadFailure::Truncated, "the file is truncated"},
      {"InfoHeaderCut", cut(good, 30), LoadFailure::Truncated, "24 bytes of the BMP headers are missing"},
      {"HeaderSizeTooSmall", withField32(good, 14, 8), LoadFailure::BadHeader, "info header of 8 bytes"},
      {"HeaderSizeUnknown", withField32(good, 14, 200), LoadFailure::Unsupported, "info header of 200 bytes"},
      {"TwoPlanes", withField16(good, 26, 2), LoadFailure::BadHeader, "2 colour planes"},
      {"ZeroWidth", withField32(good, 18, 0), LoadFailure::BadHeader, "width of 0"},
      {"NegativeWidth", withField32(good, 18, 0xFFFFFFFC), LoadFailure::BadHeader, "width of -4"},
      {"ZeroHeight", withField32(good, 22, 0), LoadFailure::BadHeader, "height of 0"},
      {"HeightInt32Min", withField32(good, 22, 0x80000000), LoadFailure::BadHeader, "height of -2147483648"},
      {"HugeDimensions", withField32(withField32(good, 18, 70000), 22, 70000), LoadFailure::TooLarge,
       "too large: 70000 × 70000 pixels exceeds the limit of 4294967296 pixels"},
      {"HugeTopDown", withField32(withField32(good, 18, 0x7FFFFFFF), 22, 0x80000001), LoadFailure::TooLarge,
       "too large"},
      {"DepthSeven", withField16(good, 28, 7), LoadFailure::BadHeader, "7 bits per pixel"},
      {"Rle8WithDepth24", withField32(good, 30, 1), LoadFailure::BadHeader, "cannot be RLE8"},
      {"Rle4WithDepth8", withField32(makeBmp(rle(8, 2, 2, {0, 1})), 30, 2), LoadFailure::BadHeader, "cannot be RLE4"},
      {"UnknownCompression", withField32(good, 30, 99), LoadFailure::Unsupported, "compression type 99"},
      {"Cmyk", makeBmp(cmyk), LoadFailure::Unsupported, "CMYK"},
      {"Os2HuffmanDepth24", makeBmp(huffman), LoadFailure::BadHeader, "24 bits per pixel cannot be Huffman-compressed"},
      {"Os2Rle24Depth8", makeBmp(rle24), LoadFailure::BadHeader, "8 bits per pixel cannot be RLE24-compressed"},
      {"Os2Compression5", makeBmp(os2Other), LoadFailure::Unsupported, "OS/2 compression type 5"},
      {"DataOffsetInsideStatedPalette", makeBmp(offsetInPalette), LoadFailure::BadHeader,
       "offset 62 lies inside the palette of 4 colours, which ends at byte 70"},
      {"PixelsCut", cut(good, good.size() - 10), LoadFailure::Truncated,
       "the file is truncated: 10 bytes of pixel data are missing"},
      {"DataOffsetPastEnd", withField32(good, 10, 1000), LoadFailure::Truncated,
       "the file is truncated: 946 bytes of pixel data are missing"},
      {"DataOffsetInsideHeaders", withField32(good, 10, 20), LoadFailure::BadHeader,
       "offset 20 lies inside the headers"},
      {"PaletteHuge", makeBmp(hugePalette), LoadFailure::BadHeader, "palette of 4294967295 colours"},
      {"BitfieldsDepth8", makeBmp(bitfields(8, {0xE0, 0x1C, 0x03})), LoadFailure::BadHeader,
       "8 bits per pixel cannot be split"},
      {"MaskNotOneRun", makeBmp(bitfields(32, {0x00F0F000, 0xF00, 0xF})), LoadFailure::BadHeader,
       "red mask 0x00F0F000 is not one run"},
      {"MasksOverlap", makeBmp(bitfields(16, {0xFF00, 0x0FF0, 0x000F})), LoadFailure::BadHeader,
       "red and green masks overlap"},
      {"AlphaOverlapsBlue", makeBmp(bitfields(32, {0xFF0000, 0xFF00, 0xFF, 0xF0}, 56)), LoadFailure::BadHeader,
       "blue and alpha masks overlap"},
      {"MaskOutsidePixel", makeBmp(bitfields(16, {0xF8000, 0x7E0, 0x1F})), LoadFailure::BadHeader,
       "does not fit in 16-bit pixels"},
      {"MasksAllZero", makeBmp(bitfields(32, {0, 0, 0})), LoadFailure::BadHeader, "colour masks are all zero"},
      {"MasksCut", cut(makeBmp(bitfields(32, {0xFF0000, 0xFF00, 0xFF})), 60), LoadFailure::Truncated,
       "bytes of the BMP headers are missing"},
      {"ProfileOutsideFile", makeBmp(profileOutside), LoadFailure::BadHeader, "colour profile lies outside"},
      {"RleEndsEarly", makeBmp(rle(8, 4, 3, {4, 1, 0, 0, 4, 2})), LoadFailure::Truncated,
       "compressed pixel data ends before the last row"},
      {"RleLiteralCut", makeBmp(rle(8, 4, 1, {0, 4, 1, 2})), LoadFailure::Truncated, "the file is truncated"},
      {"RleDeltaCut", makeBmp(rle(4, 4, 2, {0, 2, 1})), LoadFailure::Truncated, "the file is truncated"},
      {"Rle24RunValueCut", makeBmp(rle24Layout(2, 1, {2, 1, 2})), LoadFailure::Truncated,
       "compressed pixel data ends before the last row"},
      {"Rle24LiteralCut", makeBmp(rle24Layout(4, 1, {0, 3, 1, 2, 3, 4, 5, 6, 7})), LoadFailure::Truncated,
       "compressed pixel data ends before the last row"},
      {"Rle24CutWithStatedSize", makeBmp(withSizeImage(rle24Layout(4, 1, {0, 3, 1, 2, 3}), 16)), LoadFailure::Truncated,
       "the file is truncated: 11 bytes of pixel data are missing"},
  };
}

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class MalformedBmp : public ::testing::TestWithParam<BadCase> {};

TEST_P(MalformedBmp, FailsWithItsReason) {
  const BadCase& c = GetParam();
  // Malformed files are decoded from memory only: the failure must leave no picture and a message
  // containing the expected text.
  const LoadResult result = bmp_memory::loadBmpMemory(c.bytes);
  EXPECT_EQ(result.failure, c.failure) << result.message;
  EXPECT_FALSE(result.picture);
  EXPECT_NE(result.message.find(c.messagePart), std::string::npos)
      << "message: " << result.message << "\nexpected to contain: " << c.messagePart;
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedBmp, ::testing::ValuesIn(badCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// ---- Pixel rules ---------------------------------------------------------------------

Bytes le16s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  // Little-endian 16-bit values, low byte first.
  for (std::uint32_t v : values) out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  return out;
}
Bytes le32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t v : values) {
    // Grows the buffer by four bytes and writes the value there with the builder's put32.
    out.resize(out.size() + 4);
    put32(out, out.size() - 4, v);
  }
  return out;
}

// A one-row picture and the samples its top row must decode to: bytes for
// index and 8-bit layouts, 16-bit values for the 16-bit layouts.
struct PixelCase {
  const char* name;
  BmpLayout file;
  PixelLayout layout;
  std::vector<std::uint32_t> samples;
};

BmpLayout packed(std::uint32_t headerSize, std::uint16_t bits, std::uint32_t compression,
                 std::vector<std::uint32_t> masks, Bytes pixels, std::int32_t width) {
  BmpLayout s;
  s.headerSize = headerSize;
  s.bits = bits;
  s.compression = compression;
  s.masks = std::move(masks);
  s.width = width;
  s.pixels = padRows({std::move(pixels)});
  return s;
}

BmpLayout indexed(std::uint16_t bits, std::uint32_t clrUsed, Bytes row, std::int32_t width) {
  BmpLayout s;
  s.bits = bits;
  s.clrUsed = clrUsed;
  // A grey palette of clrUsed entries; greyPalette(3) decodes to entries 0, 1 and 2, as the
  // palette test shows.
  s.palette = greyPalette(static_cast<int>(clrUsed));
  s.width = width;
  s.pixels = padRows({std::move(row)});
  return s;
}

// Compression values: plain RGB, bitfields, and bitfields with an alpha mask.
constexpr std::uint32_t kRgb = 0, kBitfields = 3, kAlphaBitfields = 6;
// With the pixel bytes 1, 2, 3, 9 read as a little-endian word, these masks give red 3, green 2,
// blue 1 and alpha 9.
const std::vector<std::uint32_t> kBgra = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

// Each case's first pixels worked through: 5-6-5 red 1 of 31 gives 8, green 1 of 63 gives 4, blue
// 30 of 31 gives 247; the second 5-5-5 pixel has blue 16 of 31, which gives 132.
std::vector<PixelCase> pixelCases() {
  // Ten-bit case: 0xBFF80001 holds red 1023, giving 65535; green 512, giving 32800; blue 1, giving
  // 64; and two-bit alpha 2 of 3, giving 43690.
  return {
      // 5-bit values scale by rounding: 3 → 25 (shifting would give 24), 31 → 255.
      {"Rgb555ScaledByRounding",
       packed(40, 16, kRgb, {}, le16s({3 << 10 | 31 << 5, 31 << 10 | 16}), 2),
       PixelLayout::Rgb8,
       {25, 255, 0, 255, 0, 132}},
      {"Bitfields565",
       packed(40, 16, kBitfields, {0xF800, 0x07E0, 0x001F}, le16s({1 << 11 | 1 << 5 | 30}), 1),
       PixelLayout::Rgb8,
       {8, 4, 247}},
      {"TenBitChannelsGiveRgba16",
       packed(56, 32, kBitfields, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, le32s({0xBFF80001}), 1),
       PixelLayout::Rgba16,
       {65535, 32800, 64, 43690}},
      {"TenBitChannelsZeroAlphaGiveRgb16",
       packed(56, 32, kBitfields, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, le32s({0x3FF00000}), 1),
       PixelLayout::Rgb16,
       {65535, 0, 0}},
      {"ChannelWiderThan16Bits",
       packed(40, 32, kBitfields, {0x00FFFFFF, 0x3F000000, 0xC0000000}, le32s({0x7F800000}), 1),
       PixelLayout::Rgb16,
       {32768, 65535, 21845}},
      {"V2HeaderMasks",
       packed(52, 16, kBitfields, {0x001F, 0x07E0, 0xF800}, le16s({31}), 1),
       PixelLayout::Rgb8,
       {255, 0, 0}},
      {"Bitfields24",
       packed(40, 24, kBitfields, {0x0000FF, 0x00FF00, 0xFF0000}, {1, 2, 3}, 1),
       PixelLayout::Rgb8,
       {1, 2, 3}},
      // Alpha only where the file carries it and uses it.
      {"Info40Rgb32IsOpaque", packed(40, 32, kRgb, {}, {10, 20, 30, 200}, 1), PixelLayout::Rgb8, {30, 20, 10}},
      {"Info40BitfieldsHaveNoAlpha",
       packed(40, 32, kBitfields, {0xFF0000, 0xFF00, 0xFF}, {10, 20, 30, 200}, 1),
       PixelLayout::Rgb8,
       {30, 20, 10}},
      {"V4AlphaAllZeroIsOpaque",
       packed(108, 32, kBitfields, kBgra, {1, 2, 3, 0, 4, 5, 6, 0}, 2),
       PixelLayout::Rgb8,
       {3, 2, 1, 6, 5, 4}},
      {"V4AlphaKept",
       packed(108, 32, kBitfields, kBgra, {1, 2, 3, 0, 4, 5, 6, 128}, 2),
       PixelLayout::Rgba8,
       {3, 2, 1, 0, 6, 5, 4, 128}},
      {"V3RgbWithAlphaMask", packed(56, 32, kRgb, kBgra, {1, 2, 3, 9}, 1), PixelLayout::Rgba8, {3, 2, 1, 9}},
      {"V3RgbWithUnusableAlphaMaskIsOpaque",
       packed(56, 32, kRgb, {0, 0, 0, 0x0000FFFF}, {1, 2, 3, 9}, 1),
       PixelLayout::Rgb8,
       {3, 2, 1}},
      {"RgbaByteOrderMasks",
       packed(108, 32, kBitfields, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}, {9, 3, 2, 1}, 1),
       PixelLayout::Rgba8,
       {1, 2, 3, 9}},
      {"AlphaBitfields40", packed(40, 32, kAlphaBitfields, kBgra, {1, 2, 3, 77}, 1), PixelLayout::Rgba8, {3, 2, 1, 77}},
      {"Argb1555",
       packed(108, 16, kBitfields, {0x7C00, 0x03E0, 0x001F, 0x8000}, le16s({0x8000 | 31 << 10, 0}), 2),
       PixelLayout::Rgba8,
       {255, 0, 0, 255, 0, 0, 0, 0}},
      // 64-bit pixels: B, G, R, A in 2.13 fixed point, clamped to 0..1.
      // Colour is linear light and comes out sRGB-encoded: 0.5 becomes
      // 1.055 × 0.5^(1/2.4) − 0.055 = 0.735357 → 48192; alpha stays linear.
      {"Bgra64",
       packed(40, 64, kRgb, {}, le16s({8192, 4096, 0xFF9C, 9000, 0, 0, 0, 0}), 2),
       PixelLayout::Rgba16,
       {0, 48192, 65535, 65535, 0, 0, 0, 0}},
      // 1/8192 lies on the curve's linear segment: 12.92 / 8192 × 65535 → 103.
      {"Bgra64AlphaAllZeroIsOpaque",
       packed(40, 64, kRgb, {}, le16s({8192, 0, 1, 0}), 1),
       PixelLayout::Rgb16,
       {103, 0, 65535}},
      // Red 0, 1.0, above 1.0, negative, 0.25 (→ 0.537099 → 35199), and the
      // two sides of the curve's knee at 0.0031308: 25/8192 is linear
      // (→ 2584), 26/8192 on the power curve (→ 2687). Blue and green 0,
      // alpha 1.0 then 0.5 (→ 32768, linear).
      {"Bgra64ColoursAcrossTheRange",
       packed(40, 64, kRgb, {}, le16s({0,      0,    0, 8192, 0,    0,    8192, 4096, 0,  0,    12000, 8192, 0,  0,
                                       0xFFFB, 8192, 0, 0,    2048, 8192, 0,    0,    25, 8192, 0,     0,    26, 8192}),
              7),
       PixelLayout::Rgba16,
       {0, 0,     0,     65535, 65535, 0,     0,    32768, 65535, 0,     0,    65535, 0, 0,
        0, 65535, 35199, 0,     0,     65535, 2584, 0,     0,     65535, 2687, 0,     0, 65535}},
      // Index layouts: 2-bit indices become nibbles, bits past the edge are
      // cleared, indices past the palette are kept (they mean black).
      {"TwoBitExpandedToIndex4", indexed(2, 4, {0x1B, 0x40}, 5), PixelLayout::Index4, {0x01, 0x23, 0x10}},
      {"Index1TrailingBitsCleared", indexed(1, 2, {0xFF}, 3), PixelLayout::Index1, {0xE0}},
      {"Index4OddWidth", indexed(4, 16, {0x12, 0x3F}, 3), PixelLayout::Index4, {0x12, 0x30}},
      {"IndexPastPaletteKept", indexed(8, 2, {200, 1}, 2), PixelLayout::Index8, {200, 1}},
  };
}

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class PixelRules : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelRules, TopRowDecodesAsExpected) {
  const PixelCase& c = GetParam();
  const Decoded decoded = decodeOk(makeBmp(c.file));
  ASSERT_TRUE(decoded.result.picture);
  ASSERT_EQ(decoded.info().layout, c.layout);
  const Bytes rows = readAll(decoded.picture());
  // 16-bit layouts are read two bytes per sample, and every other layout one byte per sample.
  const bool wide = c.layout == PixelLayout::Rgb16 || c.layout == PixelLayout::Rgba16;
  std::vector<std::uint32_t> samples;
  // Only the top row's rowBytes are taken, so bits past the right edge count too, as in
  // Index4OddWidth, whose last byte must be 0x30.
  for (std::size_t i = 0; i < decoded.picture().rowBytes() / (wide ? 2 : 1); ++i) {
    samples.push_back(wide ? sample16(rows, i) : rows[i]);
  }
  EXPECT_EQ(samples, c.samples);
}

INSTANTIATE_TEST_SUITE_P(Table, PixelRules, ::testing::ValuesIn(pixelCases()),
                         [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

TEST(BmpPalette, KeepsWhatTheDepthCanIndexAndWhatTheFileHolds) {
  // Longer than the depth allows: only the entries 1 bit can reach.
  BmpLayout longer = indexed(1, 10, {0x80}, 1);
  EXPECT_EQ(decodeOk(makeBmp(longer)).info().palette.size(), 2u);

  // Implied 256 entries, but the data starts after 3: the rest is missing.
  BmpLayout shorter = indexed(8, 0, {2}, 1);
  shorter.palette = greyPalette(3);
  const Decoded cutShort = decodeOk(makeBmp(shorter));
  EXPECT_EQ(cutShort.info().palette, (std::vector<PaletteEntry>{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}));

  // OS/2 1.x: 3-byte entries in B, G, R order, no colour count field.
  BmpLayout core = indexed(1, 0, {0x40}, 2);
  core.headerSize = 12;
  // Two 3-byte entries stored B, G, R: the first, stored 0, 0, 255, reads as red 255.
  core.palette = {0, 0, 255, 255, 0, 0};
  const Decoded os2 = decodeOk(makeBmp(core));
  EXPECT_EQ(os2.info().palette, (std::vector<PaletteEntry>{{255, 0, 0}, {0, 0, 255}}));
  // The picture stays Index1: byte 0x40 selects entry 0 for the first pixel and entry 1 for the
  // second.
  EXPECT_EQ(readAll(os2.picture()), Bytes{0x40});
}

TEST(BmpArray, FirstPictureIsDecodedAndTheOthersCounted) {
  // An 8-bit first picture with a palette, so that every offset inside it
  // (palette, pixels) must be read relative to the right place.
  BmpLayout first = indexed(8, 3, {2, 0, 1}, 3);
  // Four-byte entries stored B, G, R and then an unused byte, so the first reads as red 3, green
  // 2, blue 1.
  first.palette = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  const Bytes second = makeBmp(rgb24(5, 5));
  for (std::size_t count : {1u, 2u, 3u}) {
    SCOPED_TRACE(count);
    std::vector<Bytes> files{makeBmp(first)};
    // The first file is followed by count − 1 copies of a 5×5 picture.
    files.resize(count, second);
    const Decoded decoded = decodeOk(bitmapArray(files));
    ASSERT_TRUE(decoded.result.picture);
    // otherPictures counts only the pictures after the first, so a plain BMP has none.
    EXPECT_EQ(decoded.result.otherPictures, count - 1);
    EXPECT_EQ(decoded.info().width, 3u);
    EXPECT_EQ(decoded.info().palette, (std::vector<PaletteEntry>{{3, 2, 1}, {6, 5, 4}, {9, 8, 7}}));
    EXPECT_EQ(readAll(decoded.picture()), (Bytes{2, 0, 1}));
  }
  EXPECT_EQ(decodeOk(makeBmp(first)).result.otherPictures, 0u);
}

// A packed DIB as icons keep it: no file header, pixels right after the
// palette, and with a doubled height the colour rows come first.
TEST(BmpDib, PixelsFollowThePaletteAndTheColourRowsAreTheFirstHalf) {
  // Drops the 14-byte file header, leaving the info header, the palette and the pixels.
  auto dibOf = [](const BmpLayout& s) {
    const Bytes file = makeBmp(s);
    return Bytes(file.begin() + 14, file.end());
  };
  BmpLayout indexedIcon = indexed(8, 2, {}, 3);
  indexedIcon.height = 4;
  indexedIcon.palette = {1, 2, 3, 0, 4, 5, 6, 0};
  // Stored bottom-up: colour rows, then mask rows (1 bit, here all set).
  indexedIcon.pixels = padRows({{1, 0, 1}, {0, 1, 1}, {0xE0}, {0xE0}});
  const Bytes dib = dibOf(indexedIcon);
  imaging::DibOptions icon;
  // doubledHeight halves the stated height, so 4 stated rows decode as 2 colour rows.
  icon.doubledHeight = true;
  const LoadResult colours = imaging::loadDibMemory(dib, icon);
  ASSERT_TRUE(colours.picture) << colours.message;
  EXPECT_EQ(colours.picture->info().height, 2u);
  EXPECT_EQ(colours.picture->info().palette, (std::vector<PaletteEntry>{{3, 2, 1}, {6, 5, 4}}));
  // Bottom-up storage means the second colour row, 0, 1, 1, is the top row, and the mask rows are
  // not part of the picture.
  EXPECT_EQ(readAll(*colours.picture), (Bytes{0, 1, 1, 1, 0, 1}));

  BmpLayout odd = indexedIcon;
  odd.height = 3;
  // A stated height of 3 cannot split evenly into colour rows and mask rows.
  const LoadResult refused = imaging::loadDibMemory(dibOf(odd), icon);
  EXPECT_EQ(refused.failure, LoadFailure::BadHeader);
  EXPECT_NE(refused.message.find("cannot hold as many colour rows as mask rows"), std::string::npos) << refused.message;

  // 32-bit icon pixels keep the alpha of their fourth byte when asked to.
  // The pictures read their pixels from the DIB's bytes, which must outlive them.
  const Bytes rgba = dibOf(packed(40, 32, kRgb, {}, {1, 2, 3, 0, 4, 5, 6, 90}, 2));
  imaging::DibOptions alpha;
  alpha.alphaInFourthByte = true;
  // With alphaInFourthByte the fourth bytes 0 and 90 are kept as alpha; without it each pixel
  // comes out as three bytes.
  const LoadResult withAlpha = imaging::loadDibMemory(rgba, alpha);
  ASSERT_TRUE(withAlpha.picture) << withAlpha.message;
  EXPECT_EQ(readAll(*withAlpha.picture), (Bytes{3, 2, 1, 0, 6, 5, 4, 90}));
  const LoadResult plain = imaging::loadDibMemory(rgba, {});
  ASSERT_TRUE(plain.picture) << plain.message;
  EXPECT_EQ(readAll(*plain.picture), (Bytes{3, 2, 1, 6, 5, 4}));
}

TEST(BmpHeader, ResolutionIsKeptInPixelsPerMetre) {
  BmpLayout s = rgb24(1, 1);
  s.xPelsPerMeter = 2835;
  s.yPelsPerMeter = -5;
  const Decoded result = decodeOk(makeBmp(s));
  EXPECT_EQ(result.info().xPixelsPerMetre, 2835);
  // A negative resolution reads as 0, and a 12-byte core header, which has no resolution fields,
  // gives 0 as well.
  EXPECT_EQ(result.info().yPixelsPerMetre, 0);

  BmpLayout core = rgb24(1, 1);
  core.headerSize = 12;
  EXPECT_EQ(decodeOk(makeBmp(core)).info().xPixelsPerMetre, 0);
}

TEST(BmpHeader, DeclaredColoursOfV4AndV5Headers) {
  constexpr std::uint32_t kSrgb = 0x73524742, kWindows = 0x57696E20;
  // The public suite's calibrated V4 file: sRGB's primaries as
  // chromaticities, gamma 2.2.
  const std::array<std::uint32_t, 9> suitePoints = {687194767, 354334802, 32212255, 322122547, 644245094,
                                                    107374182, 161061274, 64424509, 848256041};
  struct Case {
    std::uint32_t header, csType;
    bool endpoints;
    imaging::DeclaredColours want;
  };
  const Case cases[] = {
      {124, kSrgb, false, imaging::DeclaredColours::Srgb},
      {108, kWindows, false, imaging::DeclaredColours::Srgb},
      {108, 0, true, imaging::DeclaredColours::Calibrated},
      // Calibrated with nothing filled in says nothing.
      {124, 0, false, imaging::DeclaredColours::Unstated},
      // A V3 header has no colour space field: its zero is no calibration.
      {56, 0, true, imaging::DeclaredColours::Unstated},
      {124, kEmbedded, false, imaging::DeclaredColours::Unstated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.header << " " << c.csType);
    BmpLayout s = rgb24(1, 1);
    s.headerSize = c.header;
    s.csType = c.csType;
    if (c.endpoints) s.endpoints = suitePoints;
    // Gamma is 16.16 fixed point: 144179 / 65536 ≈ 2.2.
    s.gamma = {144179, 144179, 144179};
    const Decoded result = decodeOk(makeBmp(s));
    EXPECT_EQ(result.info().declared, c.want);
    // Only calibrated results carry endpoints and gamma to check.
    if (c.want != imaging::DeclaredColours::Calibrated) continue;
    EXPECT_NEAR(result.info().calibration.endpoints[0][0], 0.64, 1e-6);
    EXPECT_NEAR(result.info().calibration.endpoints[2][2], 0.79, 1e-6);
    EXPECT_NEAR(result.info().calibration.gamma[1], 2.2, 1e-4);
  }
}

TEST(BmpHeader, Os2HeadersOfAnySizeFrom16To64) {
  for (std::uint32_t size : {16u, 20u, 36u, 64u}) {
    BmpLayout s = rgb24(1, 2);
    s.headerSize = size;
    s.pixels = padRows({{1, 2, 3}, {4, 5, 6}});
    const Decoded result = decodeOk(makeBmp(s));
    ASSERT_TRUE(result.result.picture) << size;
    // For each header size the stored bottom row 1, 2, 3 must come out last as 3, 2, 1, so the
    // rows are found and flipped to top-first order.
    EXPECT_EQ(readAll(result.picture()), (Bytes{6, 5, 4, 3, 2, 1})) << size;
  }
}

TEST(BmpProfile, EmbeddedIsCopiedAndLinkedIsNeverOpened) {
  const Bytes profile = {'a', 'c', 's', 'p', 1, 2, 3, 4, 5};
  BmpLayout embedded = rgb24(1, 1);
  embedded.headerSize = 124;
  embedded.csType = kEmbedded;
  embedded.profile = profile;
  // An embedded profile comes back byte for byte.
  EXPECT_EQ(decodeOk(makeBmp(embedded)).info().iccProfile, profile);

  // A linked profile names a file; the decoder must not follow it even when
  // the file exists and is readable.
  const TempFile target(profile);
  BmpLayout linked = embedded;
  linked.csType = kLinked;
  const std::string name = target.path();
  // The linked profile's data is the target path as a NUL-terminated string, and the result must
  // hold no profile at all.
  linked.profile.assign(name.begin(), name.end());
  linked.profile.push_back(0);
  EXPECT_TRUE(decodeOk(makeBmp(linked)).info().iccProfile.empty());
}

TEST(BmpEmbeddedStream, PngAndJpegAreHandedBackWithWhereTheyLie) {
  const Bytes stream = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
  // With a 124-byte header, compression 4 carries a JPEG stream and 5 a PNG stream; the loader
  // reports where the stream lies instead of decoding it.
  for (std::uint32_t compression : {4u, 5u}) {
    BmpLayout s;
    s.headerSize = 124;
    s.bits = 0;
    s.width = 7;
    // A negative, top-down height is reported as its absolute value, 3.
    s.height = -3;
    s.compression = compression;
    s.sizeImage = static_cast<std::uint32_t>(stream.size());
    s.xPelsPerMeter = 2835;
    s.pixels = stream;
    s.csType = kEmbedded;
    s.profile = {9, 9, 9};
    const Bytes bytes = makeBmp(s);
    const LoadResult result = bmp_memory::loadBmpMemory(bytes);
    ASSERT_EQ(result.failure, LoadFailure::EmbeddedStream) << result.message;
    EXPECT_NE(result.message.find(compression == 4 ? "JPEG" : "PNG"), std::string::npos) << result.message;
    EXPECT_FALSE(result.picture);
    // The offset and size must cover exactly the stream's bytes inside the file.
    ASSERT_LE(result.embeddedOffset + result.embeddedSize, bytes.size());
    EXPECT_EQ(Bytes(bytes.begin() + result.embeddedOffset, bytes.begin() + result.embeddedOffset + result.embeddedSize),
              stream);
    EXPECT_EQ(result.embeddedInfo.width, 7u);
    EXPECT_EQ(result.embeddedInfo.height, 3u);
    EXPECT_EQ(result.embeddedInfo.xPixelsPerMetre, 2835);
    EXPECT_EQ(result.embeddedInfo.iccProfile, (Bytes{9, 9, 9}));

    // Stating 5 more bytes than the file holds turns the result into a truncation failure.
    s.sizeImage += 5;
    const LoadResult cutShort = bmp_memory::loadBmpMemory(makeBmp(s));
    EXPECT_EQ(cutShort.failure, LoadFailure::Truncated) << cutShort.message;
  }
}

// ---- RLE --------------------------------------------------------------------------------

// Skipped pixels are index 0, runs past the right edge are clipped, and a
// move below the last row ends the picture.
struct RleCase {
  const char* name;
  BmpLayout file;
  Bytes rows;  // decoded, top row first
};

// Negating the height turns a bottom-up layout top-down.
BmpLayout topDown(BmpLayout s) {
  s.height = -s.height;
  return s;
}

// Worked RLE8 example: the first case runs 3 of 7 and 1 of 9 on the bottom row, ends the line,
// then has a literal 1, 2, 3 padded to even length, leaving the top row 1, 2, 3, 0.
std::vector<RleCase> rleCases() {
  // In the delta case, 5 is written at the bottom left, then the delta moves 2 right and 1 up, and
  // 6 lands in the middle row at x = 3.
  return {
      {"Rle8RunsLiteralsAndPadding",
       rle(8, 4, 2, {3, 7, 1, 9, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1}),
       {1, 2, 3, 0, 7, 7, 7, 9}},
      {"Rle8DeltaLeavesIndexZero", rle(8, 4, 3, {1, 5, 0, 2, 2, 1, 1, 6, 0, 1}), {0, 0, 0, 0, 0, 0, 0, 6, 5, 0, 0, 0}},
      {"Rle8DeltaBelowLastRowEnds", rle(8, 2, 2, {2, 1, 0, 2, 0, 5, 2, 9, 0, 1}), {0, 0, 1, 1}},
      {"Rle8RunPastRowEndClipped", rle(8, 3, 1, {5, 4, 0, 1}), {4, 4, 4}},
      {"Rle8LiteralPastRowEndClipped", rle(8, 2, 1, {0, 3, 7, 8, 9, 0, 0, 1}), {7, 8}},
      {"Rle8HugeDeltaRightThenRun", rle(8, 2, 1, {0, 2, 255, 0, 0, 2, 255, 0, 4, 4, 0, 1}), {0, 0}},
      {"Rle8WithoutEndMarkers", rle(8, 2, 1, {2, 3}), {3, 3}},
      {"Rle8TopDown", topDown(rle(8, 2, 2, {2, 1, 0, 0, 2, 2, 0, 1})), {1, 1, 2, 2}},
      {"Rle4RunsAlternateNibbles", rle(4, 5, 1, {5, 0x12, 0, 1}), {0x12, 0x12, 0x10}},
      // RLE24: bottom row a literal of three (9 bytes, padded to 10), top row
      // a run, a delta over one pixel (left black) and a run.
      {"Rle24RunsLiteralDeltaAndPadding",
       rle24Layout(3, 2,
                   {0, 3, 10, 11, 12, 20, 21, 22, 30, 31, 32, 0, 0, 0, 1, 40, 41, 42, 0, 2, 1, 0, 1, 50, 51, 52, 0, 1}),
       {42, 41, 40, 0, 0, 0, 52, 51, 50, 12, 11, 10, 22, 21, 20, 32, 31, 30}},
      {"Rle24RunAndLiteralPastRowEndClipped",
       rle24Layout(2, 2, {3, 1, 2, 3, 0, 0, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 1}),
       {6, 5, 4, 9, 8, 7, 3, 2, 1, 3, 2, 1}},
      {"Rle24EndOfLineLeavesBlack",
       topDown(rle24Layout(2, 2, {1, 9, 9, 9, 0, 0, 2, 1, 2, 3})),
       {9, 9, 9, 0, 0, 0, 3, 2, 1, 3, 2, 1}},
      {"Rle4OddLiteralPadded",
       rle(4, 5, 2, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 2, 0x77, 0, 1}),
       {0x77, 0x00, 0x00, 0x12, 0x34, 0x50}},
  };
}

void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class RleRules : public ::testing::TestWithParam<RleCase> {};

TEST_P(RleRules, DecodesToDefinedPixels) {
  const RleCase& c = GetParam();
  const Decoded decoded = decodeOk(makeBmp(c.file));
  ASSERT_TRUE(decoded.result.picture);
  EXPECT_EQ(readAll(decoded.picture()), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Table, RleRules, ::testing::ValuesIn(rleCases()),
                         [](const ::testing::TestParamInfo<RleCase>& info) { return std::string(info.param.name); });

TEST(BmpRle, DecodedSizeIsCheckedAgainstTheLimitBeforeDecoding) {
  // A 60000 × 60000 8-bit picture needs about 3.6 GB decoded, far over the 1 MiB limit, even
  // though its stream is only an end marker.
  const Bytes bytes = makeBmp(rle(8, 60000, 60000, {0, 1}));
  imaging::Limits limits;
  limits.maxDecodedBytes = 1 << 20;
  const LoadResult result = bmp_memory::loadBmpMemory(bytes, limits);
  EXPECT_EQ(result.failure, LoadFailure::TooLarge) << result.message;
}

// ---- Streaming from a file ---------------------------------------------------------------

// Rows of a picture tall enough to need several strips, so that strip
// boundaries and both row orders are exercised.
std::uint8_t patternByte(std::uint32_t x, std::uint32_t y, unsigned channel) {
  // The value differs by column, row and channel, so a row or strip read from the wrong place
  // shows up.
  return static_cast<std::uint8_t>(x * 7 + y * 13 + channel * 101);
}

BmpLayout patterned(std::int32_t width, std::int32_t height) {
  BmpLayout s = rgb24(width, height);
  std::vector<Bytes> stored;
  for (std::int32_t i = 0; i < std::abs(height); ++i) {
    // Stored row i holds picture row height − 1 − i in a bottom-up file and row i in a top-down
    // one.
    const auto y = static_cast<std::uint32_t>(height < 0 ? i : height - 1 - i);
    Bytes row;
    for (std::int32_t x = 0; x < width; ++x) {
      // Channels are stored B, G, R, so decoded bytes come out as channels 0, 1, 2.
      for (unsigned c : {2u, 1u, 0u}) row.push_back(patternByte(static_cast<std::uint32_t>(x), y, c));
    }
    stored.push_back(row);
  }
  s.pixels = padRows(stored);
  return s;
}

TEST(BmpFile, RowsReadInAnyChunksMatchTheStoredPixels) {
  for (const bool isTopDown : {false, true}) {
    SCOPED_TRACE(isTopDown ? "top-down" : "bottom-up");
    const std::int32_t width = 999, height = 1500;  // 3000-byte rows, about 4.5 MB
    const TempFile file(makeBmp(patterned(width, isTopDown ? -height : height)));
    LoadResult result = loadFile(file.path());
    ASSERT_EQ(result.failure, LoadFailure::None) << result.message;
    Picture& picture = *result.picture;
    // A bottom-up file prefers being read bottom up, and a top-down one does not.
    EXPECT_EQ(picture.prefersBottomUp(), !isTopDown);
    const std::uint64_t stride = picture.rowBytes();
    std::uint32_t first = 0;
    // Chunks of 1, 7, 1000 and 492 rows add up to the 1500 rows and cross strip boundaries at
    // uneven places.
    for (std::uint32_t chunk : {1u, 7u, 1000u, 492u}) {
      Bytes rows(chunk * stride);
      std::string error;
      ASSERT_TRUE(picture.readRows(first, chunk, rows, error)) << error;
      // Samples every 37th row and every 101st column to keep the check fast.
      for (std::uint32_t r = 0; r < chunk; r += 37) {
        for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(width); x += 101) {
          for (unsigned c = 0; c < 3; ++c) {
            ASSERT_EQ(rows[r * stride + 3 * x + c], patternByte(x, first + r, c)) << "row " << first + r << " x " << x;
          }
        }
      }
      first += chunk;
    }
    ASSERT_EQ(first, static_cast<std::uint32_t>(height));
    Bytes one(stride);
    std::string error;
    // Reading past the last row fails and gives a message.
    EXPECT_FALSE(picture.readRows(first, 1, one, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(BmpFile, FileTruncatedAfterLoadingFailsTheRead) {
  // 900-byte rows, 100 of them: too big to be read whole when opened, so
  // rows are read from the file as they are needed.
  const TempFile file(makeBmp(patterned(300, 100)));
  LoadResult result = loadFile(file.path());
  ASSERT_EQ(result.failure, LoadFailure::None) << result.message;
  // Keeps the headers and 20 stored rows: 54 + 900 × 20 = 18054 bytes.
  fs::resize_file(file.path(), 54 + 900 * 20);
  Picture& picture = *result.picture;
  Bytes rows(picture.rowBytes() * 100);
  std::string error;
  EXPECT_FALSE(picture.readRows(0, 100, rows, error));
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
  // The bottom rows are stored first and are still there.
  error.clear();
  // Rows 90 to 99 lie within the 20 stored rows that remain, which are picture rows 80 to 99.
  EXPECT_TRUE(picture.readRows(90, 10, rows, error)) << error;
}

TEST(BmpFile, SmallFileIsReadWholeWhenOpened) {
  // A small file is read once, whole: truncating it afterwards changes
  // nothing of the picture loaded, which is the file as it was opened.
  const BmpLayout layout = patterned(100, 50);
  const TempFile file(makeBmp(layout));
  const TempFile same(makeBmp(layout));
  LoadResult result = loadFile(file.path());
  ASSERT_EQ(result.failure, LoadFailure::None) << result.message;
  // The file is cut to 54 + 300 × 20 bytes, yet the first load still gives every row, equal to a
  // fresh load of an identical file.
  fs::resize_file(file.path(), 54 + 300 * 20);
  LoadResult untouched = loadFile(same.path());
  ASSERT_EQ(untouched.failure, LoadFailure::None) << untouched.message;
  EXPECT_EQ(readAll(*result.picture), readAll(*untouched.picture));
}

TEST(BmpFile, LastRowMayLackItsPadding) {
  BmpLayout s = rgb24(1, 2);
  // Two one-pixel rows: the bottom row is padded to 4 bytes, and the file ends right after the top
  // row's 3 bytes.
  s.pixels = {1, 2, 3, 0, 4, 5, 6};
  const TempFile file(makeBmp(s));
  LoadResult result = loadFile(file.path());
  ASSERT_EQ(result.failure, LoadFailure::None) << result.message;
  EXPECT_EQ(readAll(*result.picture), (Bytes{6, 5, 4, 3, 2, 1}));
}

TEST(BmpFile, AlphaIsFoundWhereverItIsAndOnlyThen) {
  // 4 KB rows, 600 of them: the alpha scan crosses strip boundaries. The
  // only non-zero alpha lies in the last stored row.
  const std::int32_t width = 1024, height = 600;
  for (const bool withAlpha : {false, true}) {
    BmpLayout s = packed(108, 32, kBitfields, kBgra, {}, width);
    s.height = height;
    // 4096-byte rows with every alpha byte cleared; the one alpha that may be set is the file's
    // last byte, the top row's last pixel.
    s.pixels.assign(std::size_t{width} * 4 * height, 0x11);
    for (std::size_t i = 3; i < s.pixels.size(); i += 4) s.pixels[i] = 0;
    if (withAlpha) s.pixels.back() = 0x80;
    const TempFile file(makeBmp(s));
    LoadResult result = loadFile(file.path());
    ASSERT_EQ(result.failure, LoadFailure::None) << result.message;
    // A single non-zero alpha anywhere switches the layout to Rgba8; when all alphas are zero it
    // stays Rgb8.
    EXPECT_EQ(result.picture->info().layout, withAlpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    const Bytes rows = readAll(*result.picture);
    if (withAlpha) {
      EXPECT_EQ(rows[4 * (width - 1) + 3], 0x80);  // stored last = top row
    }
  }
}

TEST(BmpFile, UnreadableFilesFailWithIo) {
  EXPECT_EQ(loadFile("/nonexistent/fernhollow/none.bmp").failure, LoadFailure::Io);
  // A folder can be opened but is not a file, and the message must say so.
  const LoadResult folder = loadFile(fs::temp_directory_path().string());
  EXPECT_EQ(folder.failure, LoadFailure::Io);
  EXPECT_NE(folder.message.find("folder"), std::string::npos) << folder.message;
}

}  // namespace
