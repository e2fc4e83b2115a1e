// The pixel check after a write: pictures of every layout written by our
// writer read back as the same, and a single changed pixel is found where
// it is.

#include "tiff_write.h"
#include "tiff/readback.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "tiff/writer.h"

namespace {

namespace fs = std::filesystem;
using imaging::MemoryPicture;
using imaging::PaletteEntry;
using imaging::PictureInfo;
using imaging::PixelLayout;
using imaging::ReadbackResult;
using Bytes = std::vector<std::uint8_t>;

// A 5 × 3 picture whose bytes run through many values.
MemoryPicture picture(PixelLayout layout, std::vector<PaletteEntry> palette = {}) {
  // Pixel bytes are i * 53 + 7 taken modulo 256, e.g. 7, 60, 113, 166 for the first four.
  PictureInfo info;
  info.width = 5;
  info.height = 3;
  info.layout = layout;
  info.palette = std::move(palette);
  // rowBytes gives the packed width of one row for the layout, so the buffer holds exactly
  // `height` rows.
  Bytes pixels(imaging::rowBytes(layout, info.width) * info.height);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 53 + 7);
  // Index4's 0x77 mask keeps each nibble in 0–7 and Index8's 0x0F keeps indices in 0–15, so with 5
  // or 9 palette entries some indices fall past the end; Index1 needs no mask, and its one-entry
  // case has bit value 1 past the end.
  if (layout == PixelLayout::Index4 || layout == PixelLayout::Index8) {
    // Some indices past the palette's end, which mean black.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] &= layout == PixelLayout::Index4 ? 0x77 : 0x0F;
  }
  return MemoryPicture(info, pixels);
}

// Entry i is (i·40, 255 − i·17, i·7) cut to bytes, e.g. n = 2 gives (0, 255, 0) and (40, 238, 7).
std::vector<PaletteEntry> somePalette(int n) {
  std::vector<PaletteEntry> p;
  for (int i = 0; i < n; ++i) {
    p.push_back(
        {static_cast<std::uint8_t>(i * 40), static_cast<std::uint8_t>(255 - i * 17), static_cast<std::uint8_t>(i * 7)});
  }
  return p;
}

// Entry i is (i, i, i) for all 256 indices, a palette whose colours equal their indices.
std::vector<PaletteEntry> greyRamp() {
  std::vector<PaletteEntry> p;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    p.push_back({v, v, v});
  }
  return p;
}

TEST(TiffReadback, WhatTheWriterWroteReadsBackAsTheSource) {
  // The writer needs a task pool; two threads are enough to run its work in parallel.
  imaging::TaskPool pool(2);
  struct Case {
    const char* name;
    MemoryPicture source;
  };
  std::vector<Case> cases;
  cases.push_back({"Index1BlackWhite", picture(PixelLayout::Index1, {{0, 0, 0}, {255, 255, 255}})});
  // The same two colours in reverse order, so index 0 means white.
  cases.push_back({"Index1WhiteBlack", picture(PixelLayout::Index1, {{255, 255, 255}, {0, 0, 0}})});
  cases.push_back({"Index1Colours", picture(PixelLayout::Index1, somePalette(2))});
  cases.push_back({"Index1OneEntry", picture(PixelLayout::Index1, somePalette(1))});
  cases.push_back({"Index4", picture(PixelLayout::Index4, somePalette(5))});
  cases.push_back({"Index8", picture(PixelLayout::Index8, somePalette(9))});
  cases.push_back({"Index8GreyRamp", picture(PixelLayout::Index8, greyRamp())});
  cases.push_back({"Grey8", picture(PixelLayout::Grey8)});
  cases.push_back({"Rgb8", picture(PixelLayout::Rgb8)});
  cases.push_back({"Rgba8", picture(PixelLayout::Rgba8)});
  cases.push_back({"Rgb16", picture(PixelLayout::Rgb16)});
  cases.push_back({"Rgba16", picture(PixelLayout::Rgba16)});
  ScratchFolder dir{"fh-readback"};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own file, named after the case.
    const std::string path = dir.file(std::string(c.name) + ".tif");
    const tiff_write::Written written = tiff_write::writeTiffFile(c.source, path, pool);
    ASSERT_TRUE(written.ok) << written.message;
    const ReadbackResult result = imaging::compareTiffWithPicture(path, c.source);
    EXPECT_EQ(result.outcome, ReadbackResult::Outcome::Same) << result.message;
  }
}

// Byte positions for the 5-pixel-wide picture: Rgb8 rows are 15 bytes, so 43 is row 2, pixel 4,
// green; Rgba16 rows are 40 bytes, so 54 is row 1, pixel 1, alpha's bytes 6–7; Index4 rows are 3
// bytes, so byte 4 is row 1, holding pixels 2 and 3.
TEST(TiffReadback, FindsTheFirstDifferingPixel) {
  imaging::TaskPool pool(2);
  ScratchFolder dir{"fh-readback"};
  struct Case {
    PixelLayout layout;
    std::vector<PaletteEntry> palette;
    std::size_t byte;  // changed in the source after writing
    std::uint32_t row, column;
  };
  const std::vector<Case> cases = {
      {PixelLayout::Rgb8, {}, 2 * 15 + 3 * 4 + 1, 2, 4},  // green of the last pixel
      {PixelLayout::Rgba16, {}, 40 + 8 * 1 + 6, 1, 1},    // alpha of the second pixel, row 1
      {PixelLayout::Index1, {{0, 0, 0}, {255, 255, 255}}, 0, 0, 0},
      {PixelLayout::Index4, somePalette(16), 3 + 1, 1, 2},  // row 1, pixels 2 and 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    // The file keeps these bytes; the source compared against it gets one changed byte, so exactly
    // one spot differs.
    MemoryPicture written = picture(c.layout, c.palette);
    const std::string path = dir.file("differs.tif");
    ASSERT_TRUE(tiff_write::writeTiffFile(written, path, pool).ok);
    Bytes changed(written.pixels().begin(), written.pixels().end());
    // 0x81 flips the top and bottom bits, so in Index4 both nibbles of the byte change, and the
    // first difference reported is the lower column, 2.
    changed[c.byte] ^= 0x81;
    MemoryPicture source(written.info(), changed);
    const ReadbackResult result = imaging::compareTiffWithPicture(path, source);
    ASSERT_EQ(result.outcome, ReadbackResult::Outcome::Differs) << result.message;
    EXPECT_EQ(result.row, c.row);
    EXPECT_EQ(result.column, c.column);
    // The message names the position in the form "row R, column C".
    EXPECT_NE(result.message.find("row " + std::to_string(c.row) + ", column " + std::to_string(c.column)),
              std::string::npos)
        << result.message;
  }
}

TEST(TiffReadback, UnreadableOrMismatchedFilesSayWhy) {
  imaging::TaskPool pool(2);
  ScratchFolder dir{"fh-readback"};
  MemoryPicture source = picture(PixelLayout::Rgb8);
  EXPECT_EQ(imaging::compareTiffWithPicture(dir.file("missing.tif"), source).outcome,
            ReadbackResult::Outcome::Unreadable);

  // Fields after layout are zeroed or empty; 6 × 3 pixels of 3 bytes is 54 bytes, all set to 1.
  MemoryPicture wider(PictureInfo{6, 3, PixelLayout::Rgb8, {}, 0, 0, {}, {}, {}}, Bytes(6 * 3 * 3, 1));
  const std::string path = dir.file("wider.tif");
  ASSERT_TRUE(tiff_write::writeTiffFile(wider, path, pool).ok);
  // A file whose size differs from the source's (6 × 3 against 5 × 3) is reported as Unreadable,
  // not Differs, and the message gives the file's size.
  const ReadbackResult sized = imaging::compareTiffWithPicture(path, source);
  EXPECT_EQ(sized.outcome, ReadbackResult::Outcome::Unreadable);
  EXPECT_NE(sized.message.find("6 × 3"), std::string::npos) << sized.message;

  const std::string text = dir.file("text.tif");
  std::FILE* f = std::fopen(text.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a TIFF at all", f);
  std::fclose(f);
  // Bytes that are not a TIFF at all are also Unreadable, with a non-empty reason.
  const ReadbackResult garbage = imaging::compareTiffWithPicture(text, source);
  EXPECT_EQ(garbage.outcome, ReadbackResult::Outcome::Unreadable);
  EXPECT_FALSE(garbage.message.empty());
}

}  // namespace
