// OS/2 Huffman 1D pictures. The code streams come from libtiff's own fax
// encoder (its code tables are independent of ours), in each framing a
// writer may use, plus small streams written out bit by bit for the cases
// an encoder never produces.

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp_memory.h"
#include "bmp_builder.h"
#include "bmp/decoder.h"
#include "scratch_folder.h"

namespace {

using imaging::LoadFailure;
using imaging::LoadResult;
using imaging::PixelLayout;
using namespace bmp_builder;

// A bottom-up OS/2 2.x BMP (64-byte header) with compression 3 and a
// two-colour palette: index 0 white, index 1 black.
Bytes huffmanBmp(std::uint32_t width, std::uint32_t height, const Bytes& stream) {
  BmpLayout s;
  s.headerSize = 64;
  s.width = static_cast<std::int32_t>(width);
  s.height = static_cast<std::int32_t>(height);
  s.bits = 1;
  s.compression = 3;
  s.palette = {255, 255, 255, 0, 0, 0, 0, 0};
  s.pixels = stream;
  return makeBmp(s);
}

// Rows of `width` pixels as Index1 bytes (1 = black), stored order.
struct BitRows {
  std::uint32_t width = 0;
  std::vector<Bytes> rows;
};

// A row of white and black runs, starting with white.
Bytes runsRow(std::uint32_t width, const std::vector<std::uint32_t>& runs) {
  Bytes row((width + 7) / 8, 0);
  std::uint32_t x = 0;
  bool black = false;
  for (std::uint32_t run : runs) {
    for (std::uint32_t i = 0; i < run; ++i, ++x) {
      if (black) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
    }
    black = !black;
  }
  return row;
}

enum class Framing { AlignedRows, EolRows, AlignedEolRows };

// The strip libtiff's fax encoder makes of `picture`.
Bytes encodeWithLibtiff(const BitRows& picture, Framing framing) {
  const ScratchFolder folder{"fh-huffman"};
  const std::string path = folder.file("fax.tif");
  TIFF* out = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(out, nullptr);
  if (!out) return {};
  const auto height = static_cast<std::uint32_t>(picture.rows.size());
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
  if (framing == Framing::AlignedRows) {
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
  } else {
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, framing == Framing::AlignedEolRows ? GROUP3OPT_FILLBITS : 0);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    Bytes row = picture.rows[y];
    EXPECT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1);
  }
  TIFFClose(out);
  TIFF* in = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(in, nullptr);
  if (!in) return {};
  const tmsize_t size = TIFFRawStripSize(in, 0);
  Bytes strip(static_cast<std::size_t>(size));
  EXPECT_EQ(TIFFReadRawStrip(in, 0, strip.data(), size), size);
  TIFFClose(in);
  return strip;
}

// The decoded rows, top row first, for a bottom-up file.
Bytes expectedTopFirst(const BitRows& picture) {
  Bytes out;
  for (auto row = picture.rows.rbegin(); row != picture.rows.rend(); ++row) {
    out.insert(out.end(), row->begin(), row->end());
  }
  return out;
}

Bytes decodedRows(const Bytes& file, LoadResult& result) {
  result = bmp_memory::loadBmpMemory(file);
  if (!result.picture) return {};
  EXPECT_EQ(result.picture->info().layout, PixelLayout::Index1);
  Bytes rows(result.picture->rowBytes() * result.picture->info().height);
  std::string error;
  EXPECT_TRUE(result.picture->readRows(0, result.picture->info().height, rows, error)) << error;
  return rows;
}

TEST(BmpHuffman, EveryRunLengthOfBothColoursInEveryFraming) {
  // Row r: white r, then black; then rows of short runs in both colours.
  // Widths past 2560 need several make-up codes in one run.
  BitRows picture{6000, {}};
  for (std::uint32_t r = 0; r <= 2700; ++r) picture.rows.push_back(runsRow(6000, {r, 6000 - r}));
  for (std::uint32_t r = 2701; r < 6000; r += 97) {
    picture.rows.push_back(runsRow(6000, {6000 - r, r}));
  }
  picture.rows.push_back(runsRow(6000, {6000}));
  std::vector<std::uint32_t> shortRuns;
  for (std::uint32_t total = 0, r = 0; total < 6000; total += r) {
    r = std::min<std::uint32_t>(r % 70 + 1, 6000 - total);
    shortRuns.push_back(r);
  }
  picture.rows.push_back(runsRow(6000, shortRuns));
  picture.rows.push_back(runsRow(6000, [&] {
    auto startsBlack = shortRuns;
    startsBlack.insert(startsBlack.begin(), 0);
    return startsBlack;
  }()));

  for (Framing framing : {Framing::AlignedRows, Framing::EolRows, Framing::AlignedEolRows}) {
    SCOPED_TRACE(static_cast<int>(framing));
    const Bytes stream = encodeWithLibtiff(picture, framing);
    ASSERT_FALSE(stream.empty());
    LoadResult result;
    const Bytes rows =
        decodedRows(huffmanBmp(picture.width, static_cast<std::uint32_t>(picture.rows.size()), stream), result);
    ASSERT_EQ(result.failure, LoadFailure::None) << result.message;
    EXPECT_TRUE(rows == expectedTopFirst(picture)) << "decoded pixels differ";
    const std::vector<imaging::PaletteEntry> palette = {{255, 255, 255}, {0, 0, 0}};
    EXPECT_EQ(result.picture->info().palette, palette);
  }
}

// Hand-written streams, one bit string per case (spaces for reading only).
Bytes bits(const std::string& text) {
  Bytes out;
  int n = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() = static_cast<std::uint8_t>(out.back() | (0x80 >> (n % 8)));
    ++n;
  }
  return out;
}

TEST(BmpHuffman, RowsPackedEndToEndWithoutEols) {
  // 4 × 2, bottom row all white (white 4 = 1011), top row all black
  // (white 0 = 00110101, black 4 = 011), the second row starting mid-byte.
  LoadResult result;
  const Bytes rows = decodedRows(huffmanBmp(4, 2, bits("1011 00110101 011")), result);
  ASSERT_EQ(result.failure, LoadFailure::None) << result.message;
  EXPECT_EQ(rows, (Bytes{0xF0, 0x00}));
}

TEST(BmpHuffman, MalformedStreamsFailWithTheirReason) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    Bytes stream;
    LoadFailure failure;
    const char* messagePart;
  };
  const std::vector<Case> cases = {
      {"NoData", 4, 1, {}, LoadFailure::Truncated, "ends before the last row"},
      {"SecondRowMissing", 4, 2, bits("1011"), LoadFailure::Truncated, "ends before the last row"},
      {"FillZerosThenNothing", 4, 2, bits("1011 0000 00000000"), LoadFailure::Truncated, "ends before the last row"},
      // White 4, black 3, white 2, black 3, white 2, black 3, then the first
      // six bits of the eight of white 45 as the data ends.
      {"CodeCutByTheEnd", 100, 1, bits("1011 10 0111 10 0111 10 000001"), LoadFailure::Truncated,
       "ends before the last row"},
      {"NotACode", 4, 1, bits("00000000 1000"), LoadFailure::BadData, "row 1"},
      {"EolInsideARow", 8, 1, bits("1011 000000000001"), LoadFailure::BadData, "invalid code"},
      {"RunPastTheRowEnd", 4, 1, bits("10011"), LoadFailure::BadData, "runs past"},
      {"MakeUpPastTheRowEnd", 100, 1, bits("11011 11011 0111"), LoadFailure::BadData, "runs past"},
      {"SecondRowBad", 4, 2, bits("1011 0000 11111111 11111111"), LoadFailure::BadData, "row 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadResult result = bmp_memory::loadBmpMemory(huffmanBmp(c.width, c.height, c.stream));
    EXPECT_EQ(result.failure, c.failure) << result.message;
    EXPECT_FALSE(result.picture);
    EXPECT_NE(result.message.find(c.messagePart), std::string::npos) << result.message;
  }
}

TEST(BmpHuffman, OnlyOneBitPixelsAreHuffmanCoded) {
  Bytes file = huffmanBmp(4, 1, bits("1011"));
  file[28] = 4;
  const LoadResult result = bmp_memory::loadBmpMemory(file);
  EXPECT_EQ(result.failure, LoadFailure::BadHeader);
  EXPECT_NE(result.message.find("4 bits per pixel cannot be Huffman-compressed"), std::string::npos) << result.message;
}

}  // namespace
