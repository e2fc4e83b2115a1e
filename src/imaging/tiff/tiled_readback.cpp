// Reads a tiled page and its reduced levels back and compares each with the
// source, halved here again and again in a way of its own: row by row, on
// whole colours (red, green, blue, alpha), every mean weighted by alpha.
// For opaque pixels that is the plain mean the writer takes; the two ways
// agree only if both follow the rule.

#include "tiff/tiled_readback.h"

#include "tiff/readback_parts.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace imaging {
namespace {

// JPEG tiles are judged by the means of blocks of this many pixels square:
// JPEG keeps each block's mean up to the step its quantisation takes, while
// single pixels may move far at edges and in fine detail.
constexpr std::uint32_t kBlock = 32;

// A row of colours: red, green, blue and alpha of each pixel, in the file's
// scale (0-255 for 8-bit samples, 0-65535 for 16-bit ones).
using Colours = std::vector<std::uint32_t>;

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OpenOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::string levelName(std::size_t k) {
  if (k == 0) return "the full size";
  return "level " + std::to_string(k) + " (1/" + std::to_string(1u << std::min<std::size_t>(k, 31)) + " size)";
}

// One directory of the file, read a band of tiles at a time.
struct Level {
  std::unique_ptr<TIFF, TiffCloser> tif;
  std::string error;  // libtiff's first message for this handle
  std::uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
  std::uint16_t bits = 0, samples = 0, photometric = 0, compression = 0;
  bool ycbcr = false;              // JPEG of luma and chroma, read as RGB
  std::vector<std::uint8_t> band;  // the decoded tiles of one row of tiles
  std::uint32_t bandIndex = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint8_t> tile;
  // JPEG: the differences summed per block of the current row of blocks,
  // three channels each.
  std::vector<double> differences;

  std::size_t pixelBytes() const { return std::size_t{bits} / 8 * samples; }
  std::uint32_t tilesAcross() const { return (width + tileWidth - 1) / tileWidth; }
};

// Opens directory `directory` for `level`, and says what in it is not what
// a tiled level of this size should be.
std::string openLevel(const std::string& path, std::uint16_t directory, std::size_t k, std::uint32_t width,
                      std::uint32_t height, Level& level) {
  std::unique_ptr<TIFFOpenOptions, OpenOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return "not enough memory to start libtiff";
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepFirstLibtiffError, &level.error);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, nullptr);
  // Read, not mapped ("m"): a mapped pyramid of gigabytes would count in
  // full towards the process's resident memory while the check walks it.
  level.tif.reset(TIFFOpenExt(path.c_str(), "rm", options.get()));
  TIFF* tif = level.tif.get();
  if (!tif) return "the TIFF cannot be opened: " + level.error;
  if (directory > 0 && !TIFFSetDirectory(tif, directory))
    return "the TIFF has no image " + std::to_string(directory + 1) + " for " + levelName(k) + ": " + level.error;
  if (!TIFFIsTiled(tif)) return levelName(k) + " is not tiled";
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint32_t subfileType = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &level.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &level.height);
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &level.tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &level.tileHeight);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &level.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &level.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &level.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfileType);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &level.photometric)) return levelName(k) + " has no colour model";
  if (k > 0 && (subfileType & FILETYPE_REDUCEDIMAGE) == 0)
    return levelName(k) + " is not marked as a reduced-resolution image";
  if (level.width != width || level.height != height) {
    return levelName(k) + " is " + std::to_string(level.width) + " × " + std::to_string(level.height) +
           " pixels instead of " + std::to_string(width) + " × " + std::to_string(height);
  }
  if (level.photometric == PHOTOMETRIC_YCBCR && level.compression == COMPRESSION_JPEG) {
    // libjpeg turns luma and chroma back into red, green and blue.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    level.photometric = PHOTOMETRIC_RGB;
    level.ycbcr = true;
  }
  const bool known = planar == PLANARCONFIG_CONTIG && (level.bits == 8 || level.bits == 16) &&
                     ((level.photometric == PHOTOMETRIC_MINISBLACK && level.samples == 1) ||
                      (level.photometric == PHOTOMETRIC_RGB && (level.samples == 3 || level.samples == 4)));
  if (!known || level.tileWidth == 0 || level.tileHeight == 0)
    return "the pixel format of " + levelName(k) + " is not one this check reads";
  level.tile.resize(static_cast<std::size_t>(TIFFTileSize64(tif)));
  if (level.tile.size() < level.pixelBytes() * level.tileWidth * level.tileHeight)
    return "the tiles of " + levelName(k) + " are smaller than their size says";
  level.band.resize(level.pixelBytes() * width * std::min(level.tileHeight, height));
  level.differences.assign((std::size_t{width} + kBlock - 1) / kBlock * 3, 0.0);
  return {};
}

// Row `y` of the level as colours, decoding its band of tiles when it is
// not the one at hand.
std::string levelRow(Level& level, std::uint32_t y, Colours& out) {
  const std::uint32_t index = y / level.tileHeight;
  const std::size_t pixel = level.pixelBytes();
  const std::size_t stride = pixel * level.width;
  if (index != level.bandIndex) {
    const std::uint32_t rows = std::min(level.tileHeight, level.height - index * level.tileHeight);
    for (std::uint32_t x = 0; x < level.width; x += level.tileWidth) {
      if (TIFFReadTile(level.tif.get(), level.tile.data(), x, index * level.tileHeight, 0, 0) < 0)
        return "the tile at row " + std::to_string(index) + ", column " + std::to_string(x / level.tileWidth) +
               " cannot be read: " + level.error;
      const std::uint32_t cols = std::min(level.tileWidth, level.width - x);
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(level.band.data() + r * stride + std::size_t{x} * pixel,
                    level.tile.data() + std::size_t{r} * level.tileWidth * pixel, cols * pixel);
    }
    level.bandIndex = index;
  }
  const std::uint8_t* row = level.band.data() + std::size_t{y % level.tileHeight} * stride;
  const std::uint32_t opaque = level.bits == 16 ? 65535 : 255;
  out.resize(std::size_t{level.width} * 4);
  for (std::uint32_t x = 0; x < level.width; ++x) {
    std::array<std::uint32_t, 4> c{0, 0, 0, opaque};
    for (unsigned s = 0; s < level.samples; ++s) {
      const std::size_t at = std::size_t{x} * level.samples + s;
      std::uint16_t v16 = 0;
      if (level.bits == 16) std::memcpy(&v16, row + 2 * at, 2);
      c[s] = level.bits == 16 ? v16 : row[at];
    }
    if (level.samples == 1) c[1] = c[2] = c[0];
    std::copy(c.begin(), c.end(), out.begin() + std::size_t{x} * 4);
  }
  return {};
}

// The source's rows as colours in the file's scale.
void sourceRow(const PictureInfo& info, const std::uint8_t* row, bool wide, Colours& out) {
  out.resize(std::size_t{info.width} * 4);
  for (std::uint32_t x = 0; x < info.width; ++x) {
    const Rgba16 c = sourcePixel(info, row, x);
    for (std::size_t s = 0; s < 4; ++s) out[std::size_t{x} * 4 + s] = wide ? c[s] : c[s] / 257u;
  }
}

// The mean of up to four pixels (a missing one stands in for by its
// neighbour), colours weighted by alpha; the alpha the plain mean. Means
// are rounded half up. A wholly transparent block keeps the plain mean of
// its colours.
std::array<std::uint32_t, 4> meanOf(const std::array<const std::uint32_t*, 4>& pixels) {
  std::uint64_t alpha = 0;
  for (const std::uint32_t* p : pixels) alpha += p[3];
  std::array<std::uint32_t, 4> mean{};
  for (std::size_t c = 0; c < 3; ++c) {
    std::uint64_t plain = 0, weighted = 0;
    for (const std::uint32_t* p : pixels) {
      plain += p[c];
      weighted += std::uint64_t{p[c]} * p[3];
    }
    mean[c] = static_cast<std::uint32_t>(alpha == 0 ? (plain + 2) / 4 : (weighted + alpha / 2) / alpha);
  }
  mean[3] = static_cast<std::uint32_t>((alpha + 2) / 4);
  return mean;
}

Colours halveRows(const Colours& upper, const Colours& lower, std::uint32_t width) {
  const std::uint32_t halfWidth = (width + 1) / 2;
  Colours out(std::size_t{halfWidth} * 4);
  for (std::uint32_t x = 0; x < halfWidth; ++x) {
    const std::size_t left = 2 * std::size_t{x} * 4;
    const std::size_t right = 2 * x + 1 < width ? left + 4 : left;
    const auto mean = meanOf({&upper[left], &upper[right], &lower[left], &lower[right]});
    std::copy(mean.begin(), mean.end(), out.begin() + std::size_t{x} * 4);
  }
  return out;
}

Rgba16 colourAt(const Colours& row, std::uint32_t x) {
  return {static_cast<std::uint16_t>(row[x * 4]), static_cast<std::uint16_t>(row[x * 4 + 1]),
          static_cast<std::uint16_t>(row[x * 4 + 2]), static_cast<std::uint16_t>(row[x * 4 + 3])};
}

class TiledCheck {
 public:
  TiledCheck(std::vector<Level>& levels, double tolerance) : levels_(levels), tolerance_(tolerance) {
    pending_.resize(levels.size());
  }

  // Row `y` of level `k` as it should be: compared with the file, then
  // halved into the next level with the row paired with it.
  ReadbackResult take(std::size_t k, std::uint32_t y, const Colours& expected) {
    Level& level = levels_[k];
    if (std::string problem = levelRow(level, y, found_); !problem.empty())
      return unreadableResult(levelName(k) + ": " + problem);
    ReadbackResult result =
        level.compression == COMPRESSION_JPEG ? compareNear(k, y, expected) : compareExact(k, y, expected);
    if (result.outcome != ReadbackResult::Outcome::Same || k + 1 == levels_.size()) return result;
    Pending& pending = pending_[k];
    const bool last = y + 1 == level.height;
    if (y % 2 == 0 && !last) {
      pending.row = expected;
      return result;
    }
    const Colours halved = halveRows(y % 2 == 0 ? expected : pending.row, expected, level.width);
    return take(k + 1, y / 2, halved);
  }

 private:
  struct Pending {
    Colours row;
  };

  ReadbackResult compareExact(std::size_t k, std::uint32_t y, const Colours& expected) {
    ReadbackResult result;
    result.outcome = ReadbackResult::Outcome::Same;
    if (found_ == expected) return result;
    const auto width = static_cast<std::uint32_t>(expected.size() / 4);
    for (std::uint32_t x = 0; x < width; ++x) {
      if (std::equal(&expected[x * 4], &expected[x * 4] + 4, &found_[x * 4])) continue;
      result.outcome = ReadbackResult::Outcome::Differs;
      result.row = y;
      result.column = x;
      result.message = (k == 0 ? std::string() : levelName(k) + ": ") + "the pixel at row " + std::to_string(y) +
                       ", column " + std::to_string(x) + " (from the top left, counting from 0) is " +
                       describeColour(colourAt(found_, x)) + " in the TIFF but " +
                       describeColour(colourAt(expected, x)) + " in the source" +
                       (k == 0 ? std::string() : " halved " + std::to_string(k) + " times");
      return result;
    }
    return result;
  }

  // JPEG: what each block of 16 × 16 pixels differs by, channel by
  // channel, adds up as its rows come; each block is judged once its last
  // row is in.
  ReadbackResult compareNear(std::size_t k, std::uint32_t y, const Colours& expected) {
    Level& level = levels_[k];
    const double scale = level.bits == 16 ? 257.0 : 1.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i % 4 == 3) continue;
      const double difference = static_cast<double>(expected[i]) - static_cast<double>(found_[i]);
      level.differences[i / 4 / kBlock * 3 + i % 4] += difference / scale;
    }
    ReadbackResult result;
    result.outcome = ReadbackResult::Outcome::Same;
    if ((y + 1) % kBlock != 0 && y + 1 != level.height) return result;
    const std::uint32_t top = y / kBlock * kBlock;
    const std::uint32_t rows = y - top + 1;
    for (std::size_t i = 0; i < level.differences.size(); ++i) {
      const auto left = static_cast<std::uint32_t>(i / 3 * kBlock);
      const std::uint32_t cols = std::min(kBlock, level.width - left);
      const double mean = std::abs(level.differences[i]) / (static_cast<double>(cols) * rows);
      if (mean <= tolerance_) continue;
      static constexpr const char* kChannel[] = {"red", "green", "blue"};
      std::array<char, 200> words{};
      std::snprintf(words.data(), words.size(),
                    "the JPEG block of 32 × 32 pixels at row %u, column %u differs from the source by %.1f on "
                    "average in its %s, more than the %.1f allowed",
                    top, left, mean, kChannel[i % 3], tolerance_);
      result.outcome = ReadbackResult::Outcome::Differs;
      result.row = top;
      result.column = left;
      result.message = (k == 0 ? std::string() : levelName(k) + ": ") + words.data();
      return result;
    }
    std::fill(level.differences.begin(), level.differences.end(), 0.0);
    return result;
  }

  std::vector<Level>& levels_;
  double tolerance_;
  std::vector<Pending> pending_;
  Colours found_;
};

}  // namespace

double jpegBlockTolerance(int quality, bool ycbcr) {
  // libjpeg scales its tables by 5000 / quality percent below 50 and by
  // 200 - 2 × quality percent above; the coarsest step of an 8 × 8 block's
  // mean is the chroma table's, 17, scaled. The mean of a larger block moves
  // by half a step of luma and of chroma at most.
  const int q = std::clamp(quality, 1, 100);
  const int percent = q < 50 ? 5000 / q : 200 - 2 * q;
  const int step = std::clamp((17 * percent + 50) / 100, 1, 255);
  // Halved chroma comes back smoothed across the block's edges: up to a
  // quarter of a chroma sample from outside on each edge row and column,
  // which blue (1.772 × chroma) shows most.
  const double smoothing = ycbcr ? 4 * 0.25 * 1.772 * 255 / kBlock : 0.0;
  return 1.0 + step + smoothing;
}

ReadbackResult compareTiledTiffWithPicture(const std::string& tiffPath, Picture& source, std::uint16_t directory,
                                           bool pyramid, int jpegQuality) {
  const PictureInfo& info = source.info();
  std::vector<Level> levels(1);
  if (std::string problem = openLevel(tiffPath, directory, 0, info.width, info.height, levels[0]); !problem.empty())
    return unreadableResult(problem);
  // The sizes the levels should have, worked out here.
  std::uint32_t width = info.width, height = info.height;
  while (pyramid && (width > levels[0].tileWidth || height > levels[0].tileHeight)) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    Level& level = levels.emplace_back();
    const auto k = levels.size() - 1;
    if (directory + k > std::numeric_limits<std::uint16_t>::max()) return unreadableResult("too many levels");
    if (std::string problem = openLevel(tiffPath, static_cast<std::uint16_t>(directory + k), k, width, height, level);
        !problem.empty())
      return unreadableResult(problem);
    if (level.tileWidth != levels[0].tileWidth || level.tileHeight != levels[0].tileHeight)
      return unreadableResult(levelName(k) + " has tiles of another size");
  }
  const bool wide = levels[0].bits == 16;
  TiledCheck check(levels, jpegBlockTolerance(jpegQuality, levels[0].ycbcr));
  std::vector<std::uint8_t> rows;
  Colours expected;
  constexpr std::uint32_t kRowsAtATime = 32;
  const std::uint64_t rowBytes = source.rowBytes();
  for (std::uint32_t y = 0; y < info.height; y += kRowsAtATime) {
    const std::uint32_t n = std::min(kRowsAtATime, info.height - y);
    rows.resize(rowBytes * n);
    std::string error;
    if (!source.readRows(y, n, rows, error)) return unreadableResult("the source: " + error);
    for (std::uint32_t r = 0; r < n; ++r) {
      sourceRow(info, rows.data() + r * rowBytes, wide, expected);
      ReadbackResult result = check.take(0, y + r, expected);
      if (result.outcome != ReadbackResult::Outcome::Same) return result;
    }
  }
  ReadbackResult same;
  same.outcome = ReadbackResult::Outcome::Same;
  return same;
}

}  // namespace imaging
