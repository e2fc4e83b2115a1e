// Tiled pages and their pyramids, written by writeTiffFile and read back
// tile by tile with libtiff: every level is compared, colour by colour,
// with a reduction of the source computed here from its colours (2 × 2
// means of the stored values, rounded half up, the last column or row of an
// odd size counted twice, colours weighted by alpha).

#include "pixel_colours.h"
#include "scratch_folder.h"
#include "tiff/writer.h"
#include "tiff_write.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using imaging::MemoryPicture;
using imaging::PaletteEntry;
using imaging::PictureInfo;
using imaging::PixelLayout;
using imaging::TiffCompression;
using testsupport::Rgba16;

// Deleter for the unique_ptr below, so the file is closed on every early return as well as at the
// end.
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// One directory of a tiled file: its tags and its pixels as colours.
struct Level {
  // Tags as the file stores them; subfileType stays 0 when the tag is absent.
  std::uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0, subfileType = 0;
  std::uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0;
  std::vector<Rgba16> pixels;  // row by row, widened to 16 bits
};

// Walks every directory in file order, reading each tile into place. On the first directory that
// is not tiled, or the first tile that cannot be read, it records a test failure and returns the
// levels read so far. The caller's count check then fails too.
std::vector<Level> readLevels(const std::string& path) {
  std::vector<Level> levels;
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) {
    ADD_FAILURE() << "libtiff cannot open " << path;
    return levels;
  }
  TIFF* t = tif.get();
  do {
    Level l;
    if (!TIFFIsTiled(t) || !TIFFGetField(t, TIFFTAG_TILEWIDTH, &l.tileWidth) ||
        !TIFFGetField(t, TIFFTAG_TILELENGTH, &l.tileHeight)) {
      ADD_FAILURE() << "directory " << levels.size() << " is not tiled";
      return levels;
    }
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height);
    // Defaulted, so a file without the tag yields 0, the value expected for the full-size level.
    TIFFGetFieldDefaulted(t, TIFFTAG_SUBFILETYPE, &l.subfileType);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &l.bitsPerSample);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &l.samplesPerPixel);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric);
    // Kept apart from l.photometric so the Level reports the stored coding while decoding uses the
    // one libtiff hands back.
    std::uint16_t photometric = l.photometric;
    if (photometric == PHOTOMETRIC_YCBCR) {  // libjpeg converts to RGB for us
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      photometric = PHOTOMETRIC_RGB;
    }
    const testsupport::TiffSamples samples{l.bitsPerSample, l.samplesPerPixel, photometric, {}, {}, {}};
    // Samples are assumed to be whole bytes: 8-bit RGB gives 3 bytes a pixel, 16-bit RGBA gives 8.
    const std::size_t pixelBytes = std::size_t{l.bitsPerSample} / 8 * l.samplesPerPixel;
    // Sized for a whole tile, because libtiff fills the full tile even where it hangs past the
    // image's edge.
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize64(t)));
    l.pixels.resize(std::size_t{l.width} * l.height);
    // Steps by tile size. With width 101 and 16-wide tiles, tx runs 0, 16, …, 96, and the last
    // tile contributes only columns 96 to 100.
    for (std::uint32_t ty = 0; ty < l.height; ty += l.tileHeight)
      for (std::uint32_t tx = 0; tx < l.width; tx += l.tileWidth) {
        if (TIFFReadTile(t, tile.data(), tx, ty, 0, 0) < 0) {
          ADD_FAILURE() << "tile at (" << tx << ", " << ty << ") of directory " << levels.size() << " unreadable";
          return levels;
        }
        for (std::uint32_t y = ty; y < std::min(l.height, ty + l.tileHeight); ++y) {
          // Rows inside a tile are tileWidth pixels long whatever part is visible, so the offset
          // uses tileWidth, not the clipped width.
          const std::span<const std::uint8_t> row(tile.data() + (y - ty) * l.tileWidth * pixelBytes,
                                                  l.tileWidth * pixelBytes);
          for (std::uint32_t x = tx; x < std::min(l.width, tx + l.tileWidth); ++x)
            l.pixels[std::size_t{y} * l.width + x] = testsupport::fileColour(samples, row, x - tx).value();
        }
      }
    levels.push_back(std::move(l));
  } while (TIFFReadDirectory(t));
  return levels;
}

// The source's colours, then each level halved from the one before, in the
// units the file stores (`unit` 257 for 8-bit samples, 1 for 16-bit).
struct Expected {
  std::uint32_t width = 0, height = 0;
  std::vector<Rgba16> pixels;
};

// Decodes each source pixel from its own row of rowBytes bytes, giving colours in the same 16-bit
// form as readLevels.
Expected sourceLevel(const MemoryPicture& picture) {
  const PictureInfo& info = picture.info();
  Expected e{info.width, info.height, {}};
  for (std::uint32_t y = 0; y < info.height; ++y)
    for (std::uint32_t x = 0; x < info.width; ++x)
      e.pixels.push_back(
          testsupport::sourceColour(info, picture.pixels().subspan(y * picture.rowBytes(), picture.rowBytes()), x));
  return e;
}

// Halves each size, rounding up, so 101 × 75 becomes 51 × 38. An odd last column or row is clamped
// and so counted twice. Values are divided by unit before summing and multiplied back after, so
// the rounding happens in the file's own sample range.
Expected halved(const Expected& in, std::uint32_t unit) {
  Expected out{(in.width + 1) / 2, (in.height + 1) / 2, {}};
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x) {
      std::uint64_t alpha = 0, plain[3] = {}, weighted[3] = {};
      for (std::uint32_t dy = 0; dy < 2; ++dy)
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          // For output column 50 of a 101-wide input, both 2x and 2x+1 clamp to column 100.
          const std::uint32_t sx = std::min(2 * x + dx, in.width - 1), sy = std::min(2 * y + dy, in.height - 1);
          const Rgba16& p = in.pixels[std::size_t{sy} * in.width + sx];
          alpha += p[3] / unit;
          for (int c = 0; c < 3; ++c) {
            plain[c] += p[c] / unit;
            weighted[c] += std::uint64_t{p[c] / unit} * (p[3] / unit);
          }
        }
      Rgba16 v{};
      for (int c = 0; c < 3; ++c)
        v[c] = static_cast<std::uint32_t>((alpha == 0 ? (plain[c] + 2) / 4 : (weighted[c] + alpha / 2) / alpha) * unit);
      // Alpha is the plain mean, rounded half up: 255, 255, 0, 0 give (510 + 2) / 4 = 128.
      v[3] = static_cast<std::uint32_t>((alpha + 2) / 4 * unit);
      out.pixels.push_back(v);
    }
  return out;
}

// A picture of `layout` whose values change in both directions and repeat
// nowhere near a tile's size, so a tile or level out of place shows.
MemoryPicture picture(PixelLayout layout, std::uint32_t width, std::uint32_t height,
                      std::vector<PaletteEntry> palette = {}) {
  PictureInfo info;
  info.width = width;
  info.height = height;
  info.layout = layout;
  info.palette = std::move(palette);
  // Built with no pixels only to learn rowBytes for this layout and width.
  MemoryPicture probe(info, {});
  std::vector<std::uint8_t> pixels(probe.rowBytes() * height);
  // Fixed seed, so every run writes the same picture.
  std::uint32_t seed = 12345;
  for (auto& byte : pixels) {
    // A linear congruential step that wraps modulo 2^32. Bits 16 to 23 are kept because the low
    // bits of such a generator repeat with short periods.
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  return MemoryPicture(info, std::move(pixels));
}

// Evenly spaced greys from 0 to 255: count 2 gives 0 and 255, count 16 steps by 17. Count must be
// at least 2, or the division is by zero.
std::vector<PaletteEntry> greys(int count) {
  std::vector<PaletteEntry> p;
  for (int i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 255 / (count - 1));
    p.push_back({v, v, v});
  }
  return p;
}

// One write to check. storedSamples and storedBits are what the file must hold, levels its number
// of directories.
struct Case {
  const char* what;
  PixelLayout layout;
  std::vector<PaletteEntry> palette;
  TiffCompression compression;
  std::uint32_t tileWidth, tileHeight;
  bool pyramid;
  std::uint16_t storedSamples, storedBits;
  std::size_t levels;
};

class TiledPages : public ::testing::Test {
 protected:
  // Each test gets its own folder, so the emptiness check in the refusal test sees only that
  // test's files.
  ScratchFolder folder_{"fh-tiles"};
  imaging::TaskPool pool_{3};
};

TEST_F(TiledPages, EveryLevelHoldsTheHalvedSourceExactly) {
  const std::vector<PaletteEntry> colours = {{255, 0, 0}, {0, 128, 255}, {10, 20, 30}, {200, 200, 0}};
  // From 101 × 75 the pyramid is 51 × 38, 26 × 19, 13 × 10. With 16 × 16, 32 × 16 or 16 × 32
  // tiles, only 13 × 10 fits one tile, hence 4 levels.
  const std::vector<Case> cases = {
      {"rgb lzw", PixelLayout::Rgb8, {}, TiffCompression::Lzw, 16, 16, true, 3, 8, 4},
      {"rgb deflate", PixelLayout::Rgb8, {}, TiffCompression::Deflate, 32, 16, true, 3, 8, 4},
      {"rgb zstd", PixelLayout::Rgb8, {}, TiffCompression::Zstd, 16, 32, true, 3, 8, 4},
      {"rgb none", PixelLayout::Rgb8, {}, TiffCompression::None, 16, 16, true, 3, 8, 4},
      {"tiles without a pyramid", PixelLayout::Rgb8, {}, TiffCompression::Lzw, 48, 16, false, 3, 8, 1},
      {"colour palette to rgb", PixelLayout::Index8, colours, TiffCompression::Lzw, 16, 16, true, 3, 8, 4},
      {"grey palette to grey", PixelLayout::Index4, greys(16), TiffCompression::Zstd, 16, 16, true, 1, 8, 4},
      {"black and white to grey", PixelLayout::Index1, greys(2), TiffCompression::Lzw, 16, 16, true, 1, 8, 4},
      {"grey", PixelLayout::Grey8, {}, TiffCompression::Deflate, 16, 16, true, 1, 8, 4},
      {"16-bit", PixelLayout::Rgb16, {}, TiffCompression::Lzw, 16, 16, true, 3, 16, 4},
      {"alpha weighs colours", PixelLayout::Rgba8, {}, TiffCompression::Zstd, 16, 16, true, 4, 8, 4},
      {"16-bit alpha", PixelLayout::Rgba16, {}, TiffCompression::Deflate, 16, 16, true, 4, 16, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Odd in both directions, with partial tiles at the right and bottom.
    MemoryPicture source = picture(c.layout, 101, 75, c.palette);
    imaging::TiffWriteOptions options;
    options.compression = c.compression;
    options.tileWidth = c.tileWidth;
    options.tileHeight = c.tileHeight;
    options.pyramid = c.pyramid;
    // Every case writes to the same path, replacing the previous case's file.
    const std::string target = (folder_.path() / "out.tif").string();
    const auto written = tiff_write::writeTiffFile(source, target, pool_, options);
    ASSERT_TRUE(written.ok) << written.message;

    const std::vector<Level> levels = readLevels(target);
    ASSERT_EQ(levels.size(), c.levels);
    Expected want = sourceLevel(source);
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const Level& got = levels[k];
      // Eight-bit samples are widened by 257 (255 × 257 = 65535), so halving divides by that;
      // 16-bit samples need no scaling.
      if (k > 0) want = halved(want, c.storedBits == 16 ? 1 : 257);
      // The full-size level has subfile type 0 and every reduction is marked as a reduced image.
      EXPECT_EQ(got.subfileType, k == 0 ? 0u : std::uint32_t{FILETYPE_REDUCEDIMAGE}) << "level " << k;
      EXPECT_EQ(got.tileWidth, c.tileWidth);
      EXPECT_EQ(got.tileHeight, c.tileHeight);
      EXPECT_EQ(got.samplesPerPixel, c.storedSamples);
      EXPECT_EQ(got.bitsPerSample, c.storedBits);
      ASSERT_EQ(got.width, want.width) << "level " << k;
      ASSERT_EQ(got.height, want.height) << "level " << k;
      // Only the first differing pixel of a level is reported, to keep a broken level's output
      // short.
      for (std::size_t i = 0; i < want.pixels.size(); ++i)
        if (got.pixels[i] != want.pixels[i]) {
          const Rgba16 &g = got.pixels[i], &w = want.pixels[i];
          ADD_FAILURE() << "level " << k << " pixel (" << i % want.width << ", " << i / want.width << ") is " << g[0]
                        << "," << g[1] << "," << g[2] << "," << g[3] << " instead of " << w[0] << "," << w[1] << ","
                        << w[2] << "," << w[3];
          break;
        }
    }
    // The last level fits in one tile, the one before it does not.
    EXPECT_TRUE(!c.pyramid || (levels.back().width <= c.tileWidth && levels.back().height <= c.tileHeight));
    // Without a pyramid there is a single level and nothing before it.
    if (levels.size() > 1) {
      const Level& before = levels[levels.size() - 2];
      EXPECT_TRUE(before.width > c.tileWidth || before.height > c.tileHeight);
    }
  }
}

TEST_F(TiledPages, JpegTilesStayCloseToEveryLevelInBothColourCodings) {
  for (const imaging::JpegColour colour : {imaging::JpegColour::Rgb, imaging::JpegColour::YCbCr}) {
    SCOPED_TRACE(colour == imaging::JpegColour::Rgb ? "rgb" : "ycbcr");
    // Smooth, as photographs are: noise would measure JPEG, not the writer.
    MemoryPicture noise = picture(PixelLayout::Rgb8, 300, 170);
    std::vector<std::uint8_t> pixels(noise.pixels().size());
    for (std::uint32_t y = 0; y < 170; ++y)
      for (std::uint32_t x = 0; x < 300; ++x) {
        std::uint8_t* p = pixels.data() + (std::size_t{y} * 300 + x) * 3;
        // Red ramps across, green down, and blue diagonally, where x + 2y peaks at 299 + 338 = 637
        // to give 255.
        p[0] = static_cast<std::uint8_t>(x * 255 / 299);
        p[1] = static_cast<std::uint8_t>(y * 255 / 169);
        p[2] = static_cast<std::uint8_t>((x + 2 * y) * 255 / 637);
      }
    MemoryPicture source(noise.info(), std::move(pixels));
    imaging::TiffWriteOptions options;
    options.compression = TiffCompression::Jpeg;
    options.tileWidth = options.tileHeight = 64;
    options.pyramid = true;
    options.jpegQuality = 90;
    options.jpegColour = colour;
    const std::string target = (folder_.path() / "jpeg.tif").string();
    const auto written = tiff_write::writeTiffFile(source, target, pool_, options);
    ASSERT_TRUE(written.ok) << written.message;
    const std::vector<Level> levels = readLevels(target);
    // Four levels because 38 × 22 is the first that fits in one 64 × 64 tile.
    ASSERT_EQ(levels.size(), 4u);  // 300 × 170, 150 × 85, 75 × 43, 38 × 22
    Expected want = sourceLevel(source);
    for (std::size_t k = 0; k < levels.size(); ++k) {
      if (k > 0) want = halved(want, 257);
      ASSERT_EQ(levels[k].width, want.width);
      ASSERT_EQ(levels[k].height, want.height);
      double total = 0;
      // Red, green and blue only, compared in 8-bit steps. JPEG keeps no alpha.
      for (std::size_t i = 0; i < want.pixels.size(); ++i)
        for (int c = 0; c < 3; ++c) total += std::abs(int(levels[k].pixels[i][c] / 257) - int(want.pixels[i][c] / 257));
      // Quality 90 keeps a smooth picture within a step or two on average; a
      // tile out of place or a swapped channel costs tens.
      EXPECT_LT(total / (3.0 * want.pixels.size()), 3.0) << "level " << k;
    }
  }
}

// Each layout JPEG cannot hold must fail with its own reason in the message and leave the folder
// empty. The same target name is reused, so emptiness after each attempt shows nothing from it was
// left behind.
TEST_F(TiledPages, JpegRefusesWhatItWouldSpoilAndLeavesNoFile) {
  struct Refusal {
    PixelLayout layout;
    std::vector<PaletteEntry> palette;
    const char* reason;
  };
  const std::vector<Refusal> refusals = {
      {PixelLayout::Index1, greys(2), "JPEG would blur a black-and-white picture; write it with lzw, deflate or zstd"},
      {PixelLayout::Rgba8, {}, "JPEG cannot store the picture's transparency; write it with lzw, deflate or zstd"},
      {PixelLayout::Rgb16,
       {},
       "JPEG stores 8 bits per sample and the picture has 16; write it with lzw, deflate or zstd"},
  };
  for (const Refusal& r : refusals) {
    MemoryPicture source = picture(r.layout, 40, 30, r.palette);
    imaging::TiffWriteOptions options;
    options.compression = TiffCompression::Jpeg;
    options.tileWidth = options.tileHeight = 16;
    const std::string target = (folder_.path() / "refused.tif").string();
    const auto written = tiff_write::writeTiffFile(source, target, pool_, options);
    EXPECT_FALSE(written.ok) << r.reason;
    EXPECT_NE(written.message.find(r.reason), std::string::npos) << written.message;
    // Checks the whole folder, so any leftover file from the attempt, not only the target, fails
    // the test.
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path())) << r.reason;
  }
}

}  // namespace
