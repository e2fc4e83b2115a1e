// The read-back check of writeTiffFile's verify option: it passes every
// layout the writer stores, and a picture that is not what was written
// fails the file at its first differing pixel, leaving the older file.

#include "tiff_write.h"
#include "tiff/writer.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Options that read every file back before it is named.
imaging::TiffWriteOptions checked(imaging::TiffCompression compression) {
  imaging::TiffWriteOptions options;
  options.compression = compression;
  options.verify = true;
  return options;
}

namespace fs = std::filesystem;
using imaging::MemoryPicture;
using imaging::PictureInfo;
using imaging::PixelLayout;
using imaging::TiffCompression;

std::size_t entriesOf(const ScratchFolder& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder.path()), {}));
}

MemoryPicture pictureOf(PixelLayout layout, std::vector<imaging::PaletteEntry> palette) {
  PictureInfo info;
  info.width = 13;
  info.height = 70;  // more rows than the check reads at once
  info.layout = layout;
  info.palette = std::move(palette);
  std::vector<std::uint8_t> pixels(imaging::rowBytes(layout, info.width) * info.height);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 151 + i / 7);
  return MemoryPicture(std::move(info), std::move(pixels));
}

std::vector<imaging::PaletteEntry> greyRamp() {
  std::vector<imaging::PaletteEntry> ramp;
  for (int i = 0; i < 256; ++i) ramp.push_back({std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  return ramp;
}

TEST(TiffVerify, PassesEveryLayoutInEveryCompression) {
  imaging::TaskPool pool(2);
  struct Case {
    const char* name;
    PixelLayout layout;
    std::vector<imaging::PaletteEntry> palette;
  };
  const std::vector<Case> cases = {
      {"black and white", PixelLayout::Index1, {{0, 0, 0}, {255, 255, 255}}},
      {"white and black", PixelLayout::Index1, {{255, 255, 255}, {0, 0, 0}}},
      {"two colours", PixelLayout::Index1, {{10, 20, 30}, {200, 100, 0}}},
      {"short 16-colour palette", PixelLayout::Index4, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {"grey ramp", PixelLayout::Index8, greyRamp()},
      {"palette", PixelLayout::Index8, {{9, 8, 7}, {250, 0, 3}}},
      {"grey", PixelLayout::Grey8, {}},
      {"rgb8", PixelLayout::Rgb8, {}},
      {"rgba8", PixelLayout::Rgba8, {}},
      {"rgb16", PixelLayout::Rgb16, {}},
      {"rgba16", PixelLayout::Rgba16, {}},
  };
  ScratchFolder folder{"fh-verify"};
  for (const TiffCompression compression : {TiffCompression::Lzw, TiffCompression::Deflate, TiffCompression::Zstd,
                                            TiffCompression::None, TiffCompression::Group4}) {
    if (!imaging::tiffCompressionAvailable(compression)) continue;
    for (const Case& c : cases) {
      MemoryPicture picture = pictureOf(c.layout, c.palette);
      const auto result = tiff_write::writeTiffFile(picture, folder.file("out.tif"), pool, checked(compression));
      EXPECT_TRUE(result.ok) << c.name << " " << int(compression) << ": " << result.message;
    }
  }
}

// A source that gives other rows when read again, as a file changed while
// it is converted would: what was written is no longer the picture.
class ChangingPicture final : public imaging::Picture {
 public:
  explicit ChangingPicture(MemoryPicture inner) : inner_(std::move(inner)) {}
  const PictureInfo& info() const override { return inner_.info(); }
  bool readRows(std::uint32_t firstRow, std::uint32_t count, std::span<std::uint8_t> out, std::string& error) override {
    if (!inner_.readRows(firstRow, count, out, error)) return false;
    const std::uint32_t changedRow = 65, changedColumn = 4;
    if (reads_++ > 0 && firstRow <= changedRow && changedRow < firstRow + count)
      out[(changedRow - firstRow) * rowBytes() + changedColumn * 3 + 1] ^= 0x40;
    return true;
  }

 private:
  MemoryPicture inner_;
  int reads_ = 0;
};

TEST(TiffVerify, ADifferenceFailsTheFileAndKeepsTheOlderOne) {
  imaging::TaskPool pool(2);
  ScratchFolder folder{"fh-verify"};
  const std::string target = folder.file("kept.tif");
  std::ofstream(target) << "the older file";

  ChangingPicture changing(pictureOf(PixelLayout::Rgb8, {}));
  const auto result = tiff_write::writeTiffFile(changing, target, pool, checked(TiffCompression::Lzw));
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.message.find("row 65, column 4"), std::string::npos) << result.message;
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the older file");
  EXPECT_EQ(entriesOf(folder), 1u);  // no temporary file left

  // Without the check the same picture is written.
  ChangingPicture unchecked(pictureOf(PixelLayout::Rgb8, {}));
  EXPECT_TRUE(tiff_write::writeTiffFile(unchecked, target, pool, imaging::TiffWriteOptions{}).ok);

  // In a multi-page file the page is named.
  MemoryPicture first = pictureOf(PixelLayout::Grey8, {});
  ChangingPicture second(pictureOf(PixelLayout::Rgb8, {}));
  imaging::Picture* const pages[] = {&first, &second};
  const auto paged = tiff_write::writeTiffPages(pages, folder.file("book.tif"), pool, checked(TiffCompression::Lzw));
  EXPECT_FALSE(paged.ok);
  EXPECT_NE(paged.message.find("on page 2: the pixel at row 65, column 4"), std::string::npos) << paged.message;
  EXPECT_FALSE(fs::exists(folder.file("book.tif")));
}

}  // namespace
