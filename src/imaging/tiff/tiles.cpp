/*
 * Plans how a picture is stored in tiles and writes one tiled page together with its pyramid of
 * halved levels. planTiles fills a TilePlan: the stored samples, with palettes expanded, the
 * coding, the level sizes and a size estimate. writeTiledPage then hands that plan to a
 * TiledPageWriter. The writer reads the full size one band of a tile's height at a time into a
 * pair of buffers and posts each tile to the pool, where it is compressed and also halved into the
 * next level's band. Finished tiles are stored in the order they were handed out: full-size tiles
 * go straight to the file, and reduced levels' tiles wait in a TileSpill until their own directory
 * is written after the full size's.
 */
#include "tiff/tiles.h"

#include "tiff/tile_spill.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace imaging {
namespace {

using base::Fault;
using base::Problem;

Problem fail(std::string detail) { return base::ownFailure(Fault::kOther, std::move(detail)); }

// Reduced levels kept in memory before they go to a file.
constexpr std::uint64_t kSpillMemoryBytes = 32 * 1024 * 1024;
// Tiles handed to the pool and not yet stored, per worker: enough that the
// workers stay busy while this thread reads the next band.
constexpr std::size_t kTilesInFlightPerThread = 8;
// Rows of a palette picture read at a time before their indexes are expanded.
constexpr std::uint32_t kPaletteRowsAtATime = 16;

// The stored samples of a palette picture: grey when every colour an index
// can reach is a grey (an index past the palette's end is black, a grey
// too), else RGB.
void planPalette(const PictureInfo& info, TilePlan& plan) {
  // An index of `bits` bits reaches 2^bits entries. For Index4 with a 10-entry palette, used is
  // 10, and indexes 10 to 15 keep the zeroed paletteSamples entries, which are black.
  const std::size_t reachable = std::size_t{1} << bitsPerPixel(info.layout);
  const std::size_t used = std::min(reachable, info.palette.size());
  bool grey = true;
  for (std::size_t i = 0; i < used; ++i) {
    const PaletteEntry& e = info.palette[i];
    grey = grey && e.red == e.green && e.green == e.blue;
  }
  plan.expandPalette = true;
  // 8 bits per sample, one grey or three RGB samples, and no alpha.
  plan.samples = {8, static_cast<std::uint16_t>(grey ? 1 : 3), false};
  plan.photometric = grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
  for (std::size_t i = 0; i < used; ++i) {
    const PaletteEntry& e = info.palette[i];
    // For grey only the first byte is ever copied, since expandIndexes copies samplesPerPixel
    // bytes per pixel.
    plan.paletteSamples[i] =
        grey ? std::array<std::uint8_t, 3>{e.red, 0, 0} : std::array<std::uint8_t, 3>{e.red, e.green, e.blue};
  }
}

// Layouts that leave photometric unset keep the TilePlan default, RGB, so the plan must start
// fresh.
void planSamples(const PictureInfo& info, TilePlan& plan) {
  switch (info.layout) {
    case PixelLayout::Index1:
    case PixelLayout::Index4:
    case PixelLayout::Index8:
      planPalette(info, plan);
      return;
    case PixelLayout::Grey8:
      plan.samples = {8, 1, false};
      plan.photometric = PHOTOMETRIC_MINISBLACK;
      return;
    case PixelLayout::Rgb8:
      plan.samples = {8, 3, false};
      return;
    case PixelLayout::Rgba8:
      plan.samples = {8, 4, true};
      return;
    case PixelLayout::Rgb16:
      plan.samples = {16, 3, false};
      return;
    case PixelLayout::Rgba16:
      plan.samples = {16, 4, true};
      return;
  }
}

// Why JPEG may not store this picture, if it may not.
Problem refuseJpeg(const PictureInfo& info, const TilePlan& plan) {
  // Checked first because Index1 expands to 8-bit grey, which would pass both checks below.
  if (info.layout == PixelLayout::Index1)
    return base::ownFailure(Fault::kUnsupported,
                            "JPEG would blur a black-and-white picture; write it with lzw, deflate or zstd");
  if (plan.samples.alpha)
    return base::ownFailure(Fault::kUnsupported,
                            "JPEG cannot store the picture's transparency; write it with lzw, deflate or zstd");
  if (plan.samples.bitsPerSample != 8)
    return base::ownFailure(Fault::kUnsupported,
                            "JPEG stores 8 bits per sample and the picture has 16; write it with lzw, deflate or zstd");
  return {};
}

// Ceiling division each way, in 64 bits so the added tileWidth - 1 cannot wrap. For 1000x600 with
// 256x256 tiles, this gives 4 * 3 = 12 tiles.
std::uint64_t tilesOf(const LevelSize& level, const TileCoding& coding) {
  return ((std::uint64_t{level.width} + coding.tileWidth - 1) / coding.tileWidth) *
         ((std::uint64_t{level.height} + coding.tileHeight - 1) / coding.tileHeight);
}

// ---- Writing ------------------------------------------------------------------

// One level of the pyramid while it is made: a band of one tile's height,
// twice, so that one band is filled while the other's tiles are compressed.
struct Level {
  LevelSize size;
  std::uint32_t across = 0;  // tiles
  std::uint32_t down = 0;
  std::size_t stride = 0;  // bytes per row of a band
  std::array<std::vector<std::uint8_t>, 2> bands;
  // For each band, how many tiles had been handed out once its last one
  // was: the band's buffer is free again once that many are stored.
  std::vector<std::uint64_t> handedOutAfter;

  // Only the last band can be shorter: for a height of 600 and a tile height of 256, band 2 has
  // min(256, 600 - 512) = 88 rows.
  std::uint32_t rowsOfBand(std::uint32_t band, std::uint32_t tileHeight) const {
    return std::min(tileHeight, size.height - band * tileHeight);
  }
  // Bands alternate by parity, so band n reuses band n - 2's buffer.
  std::uint8_t* band(std::uint32_t index) { return bands[index % 2].data(); }
};

// One tile on its way: compressed on the pool, then stored.
struct TileJob {
  std::size_t level = 0;
  std::uint32_t tile = 0;
  std::vector<std::uint8_t> compressed;
  TaskPool::Handle task;
};

class TiledPageWriter {
 public:
  // Level 0 is given no tiles in the spill because its tiles go straight to the file. most_ is at
  // least 8 even with no pool threads.
  TiledPageWriter(TIFF* tif, Picture& picture, const TilePlan& plan, TaskPool& pool, const LibtiffMessages& messages,
                  const SharedTags& sharedTags, int spillFolder)
      : tif_(tif),
        picture_(picture),
        plan_(plan),
        coding_(plan.coding),
        pool_(pool),
        messages_(messages),
        sharedTags_(sharedTags),
        spill_(tileCounts(plan), spillFolder, kSpillMemoryBytes),
        most_(kTilesInFlightPerThread * std::max(1u, pool.threads())) {
    // coding_ is this writer's own copy, so the file's byte order can be recorded in it.
    coding_.bigEndianFile = TIFFIsBigEndian(tif) != 0;
    const std::size_t pixel = coding_.pixelBytes();
    for (const LevelSize& size : plan.levels) {
      Level& level = levels_.emplace_back();
      level.size = size;
      level.across = (size.width + coding_.tileWidth - 1) / coding_.tileWidth;
      level.down = (size.height + coding_.tileHeight - 1) / coding_.tileHeight;
      level.stride = std::size_t{size.width} * pixel;
      // A level shorter than a tile needs only its own rows.
      for (auto& band : level.bands) band.resize(level.stride * std::min(coding_.tileHeight, size.height));
      level.handedOutAfter.assign(level.down, 0);
    }
  }

  // No task may outlive the buffers it works on, however the writing ends.
  ~TiledPageWriter() {
    // A job whose task was already taken by storeOldest has a null task and is skipped here.
    for (const auto& job : inFlight_)
      if (job->task) pool_.waitHelping(job->task);
  }
  TiledPageWriter(const TiledPageWriter&) = delete;
  TiledPageWriter& operator=(const TiledPageWriter&) = delete;

  Problem write() {
    // Computed once and set on every level's directory by startDirectory.
    if (coding_.compression == COMPRESSION_JPEG) jpegTables_ = jpegTables(coding_);
    if (auto problem = startDirectory(0)) return problem;
    Level& full = levels_[0];
    for (std::uint32_t band = 0; band < full.down; ++band) {
      // Band `band` reuses band - 2's buffer, so every tile handed out up to the end of that band,
      // together with its halving, must be stored first.
      if (band >= 2) {
        if (auto problem = storeThrough(full.handedOutAfter[band - 2])) return problem;
      }
      if (auto problem = readBand(band)) return problem;
      if (auto problem = handOutBand(0, band)) return problem;
    }
    // Stores everything still in flight, reduced levels' tiles included, before the full size's
    // directory is closed. Each reduced level is then written from the spill.
    if (auto problem = storeThrough(handedOut_)) return problem;
    if (auto problem = endDirectory()) return problem;
    for (std::size_t k = 1; k < levels_.size(); ++k) {
      if (auto problem = writeKeptLevel(k)) return problem;
    }
    return {};
  }

 private:
  static std::vector<std::uint32_t> tileCounts(const TilePlan& plan) {
    std::vector<std::uint32_t> counts;
    for (std::size_t k = 0; k < plan.levels.size(); ++k)
      counts.push_back(k == 0 ? 0 : static_cast<std::uint32_t>(tilesOf(plan.levels[k], plan.coding)));
    return counts;
  }

  Problem startDirectory(std::size_t k) {
    const LevelSize& size = levels_[k].size;
    const LevelSamples& samples = plan_.samples;
    bool ok = true;
    clearErrno();
    // What the directory is.
    if (k > 0) ok = ok && setField(tif_, TIFFTAG_SUBFILETYPE, std::uint32_t{FILETYPE_REDUCEDIMAGE});
    // Image structure and storage.
    ok = ok && setImageStructure(tif_, {size.width, size.height, samples.bitsPerSample, samples.samplesPerPixel,
                                        plan_.photometric, samples.alpha, coding_.compression, coding_.predictor});
    ok = ok && setField(tif_, TIFFTAG_TILEWIDTH, coding_.tileWidth);
    ok = ok && setField(tif_, TIFFTAG_TILELENGTH, coding_.tileHeight);
    if (!jpegTables_.empty()) {
      ok = ok && setField(tif_, TIFFTAG_JPEGTABLES, static_cast<std::uint32_t>(jpegTables_.size()), jpegTables_.data());
    }
    if (plan_.photometric == PHOTOMETRIC_YCBCR) {
      // Chroma halved both ways, from full-range samples, as libjpeg codes it.
      float blackWhite[] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};
      ok = ok && setField(tif_, TIFFTAG_YCBCRSUBSAMPLING, std::uint16_t{2}, std::uint16_t{2});
      ok = ok && setField(tif_, TIFFTAG_REFERENCEBLACKWHITE, blackWhite);
    }
    if (!ok) return libtiffFailure(messages_, "set the tiles' tags");
    // The shared tags come last, with the level, so that they can scale the resolution.
    return sharedTags_(tif_, k);
  }

  Problem endDirectory() {
    clearErrno();
    if (!TIFFWriteDirectory(tif_)) return libtiffFailure(messages_, "write the file's directory");
    return {};
  }

  // Rows of band `index` of the full size, as the file stores them.
  Problem readBand(std::uint32_t index) {
    Level& full = levels_[0];
    const std::uint32_t first = index * coding_.tileHeight;
    const std::uint32_t rows = full.rowsOfBand(index, coding_.tileHeight);
    std::uint8_t* band = full.band(index);
    std::string error;
    if (!plan_.expandPalette) {
      // Without a palette, the file's rows are the picture's rows and are read straight into the
      // band.
      if (!picture_.readRows(first, rows, std::span(band, full.stride * rows), error))
        return fail("cannot read the picture: " + error);
      return {};
    }
    const std::uint64_t sourceRowBytes = picture_.rowBytes();
    // Indexes are read in chunks of at most 16 rows into indexes_: 40 rows go as 16, 16 and 8.
    for (std::uint32_t done = 0; done < rows; done += kPaletteRowsAtATime) {
      const std::uint32_t n = std::min(kPaletteRowsAtATime, rows - done);
      indexes_.resize(sourceRowBytes * n);
      if (!picture_.readRows(first + done, n, indexes_, error)) return fail("cannot read the picture: " + error);
      for (std::uint32_t r = 0; r < n; ++r)
        expandIndexes(indexes_.data() + r * sourceRowBytes, band + std::size_t{done + r} * full.stride);
    }
    return {};
  }

  void expandIndexes(const std::uint8_t* indexes, std::uint8_t* out) const {
    const auto bits = static_cast<unsigned>(bitsPerPixel(picture_.info().layout));
    const std::uint32_t width = picture_.info().width;
    const std::size_t channels = plan_.samples.samplesPerPixel;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t bit = std::size_t{x} * bits;
      // Indexes are packed with the first pixel in the highest bits. For bits 4 and x 3: bit is
      // 12, so byte 1 is shifted by 8 - 4 - 4 = 0, giving the low nibble. For bits 1 and x 0 the
      // shift is 7.
      const unsigned index = (indexes[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      std::copy_n(plan_.paletteSamples[index].begin(), channels, out + x * channels);
    }
  }

  // Hands the tiles of band `index` of level `k` to the pool; each also
  // halves its part of the band into the next level's band. Once a band of
  // the next level is whole, its own tiles follow.
  Problem handOutBand(std::size_t k, std::uint32_t index) {
    // The last level has no next level to halve into.
    const bool halve = k + 1 < levels_.size();
    Level& level = levels_[k];
    const std::uint32_t rows = level.rowsOfBand(index, coding_.tileHeight);
    const std::uint8_t* band = level.band(index);
    std::uint8_t* halves = nullptr;
    std::size_t halvesStride = 0;
    if (halve) {
      Level& next = levels_[k + 1];
      // Two bands make one band of the next level, and the parity picks its upper or lower half.
      // With a tile height of 256, band 5 lands in next band 2 at row 128.
      const std::uint32_t nextIndex = index / 2;
      // The same double-buffer rule as in write(), applied to the next level's buffer.
      if (nextIndex >= 2) {
        if (auto problem = storeThrough(next.handedOutAfter[nextIndex - 2])) return problem;
      }
      halvesStride = next.stride;
      halves = next.band(nextIndex) + std::size_t{index % 2} * (coding_.tileHeight / 2) * halvesStride;
    }
    const std::size_t pixel = coding_.pixelBytes();
    for (std::uint32_t across = 0; across < level.across; ++across) {
      const std::uint32_t x = across * coding_.tileWidth;
      const std::uint32_t cols = std::min(coding_.tileWidth, level.size.width - x);
      const std::uint8_t* from = band + std::size_t{x} * pixel;
      // Columns halve too, so tile column x lands at x / 2.
      std::uint8_t* into = halves ? halves + std::size_t{x / 2} * pixel : nullptr;
      const std::size_t stride = level.stride;
      TileJob* next = nullptr;
      if (auto problem = nextJob(next)) return problem;
      TileJob& job = *next;
      job.level = k;
      // Tiles are numbered row by row within the level.
      job.tile = index * level.across + across;
      // The lambda holds `job` by reference: the TileJob lives behind a unique_ptr and is not
      // reused until storeOldest has waited for this task.
      job.task = pool_.post(TaskPool::Lane::Part, [this, &job, from, stride, cols, rows, into, halvesStride] {
        encodeTile(from, stride, cols, rows, coding_, job.compressed);
        if (into) halveBlock(from, stride, cols, rows, into, halvesStride, plan_.samples);
      });
      ++handedOut_;
    }
    level.handedOutAfter[index] = handedOut_;
    // A next-level band is complete after an odd band or the level's last band. With three bands,
    // bands 0 and 1 fill next band 0, and band 2 alone fills next band 1.
    if (halve && (index % 2 == 1 || index + 1 == level.down)) {
      // The next level's band is whole once every tile that halves into it is done.
      if (auto problem = storeThrough(handedOut_)) return problem;
      // The recursion goes at most one call per remaining level.
      return handOutBand(k + 1, index / 2);
    }
    return {};
  }

  // A job to fill; while too many are on their way, the oldest is stored.
  Problem nextJob(TileJob*& next) {
    // Bounds the memory held by compressed tiles to most_ jobs.
    while (inFlight_.size() >= most_) {
      if (auto problem = storeOldest()) return problem;
    }
    std::unique_ptr<TileJob> job;
    if (spare_.empty()) {
      job = std::make_unique<TileJob>();
    } else {
      job = std::move(spare_.back());
      spare_.pop_back();
    }
    inFlight_.push_back(std::move(job));
    // The pointer stays valid while the deque moves its unique_ptrs.
    next = inFlight_.back().get();
    return {};
  }

  // Stores tiles in the order they were handed out until `count` are stored.
  Problem storeThrough(std::uint64_t count) {
    // stored_ < count <= handedOut_ leaves at least one job in flight for storeOldest.
    while (stored_ < count) {
      if (auto problem = storeOldest()) return problem;
    }
    return {};
  }

  Problem storeOldest() {
    TileJob& job = *inFlight_.front();
    pool_.waitHelping(job.task);
    // Clearing the task keeps the destructor from waiting on it again.
    const TaskPool::Handle task = std::exchange(job.task, nullptr);
    try {
      TaskPool::rethrow(task);
    } catch (const std::bad_alloc&) {
      // Running out of memory propagates as an exception. Any other failure in the task becomes a
      // Problem.
      throw;
    } catch (const std::exception& e) {
      return fail(std::string("cannot compress a tile: ") + e.what());
    }
    // Tiles arrive compressed and are written raw. Only the full size's directory is open now, so
    // other levels go to the spill, keyed by level and tile.
    if (job.level == 0) {
      clearErrno();
      if (TIFFWriteRawTile(tif_, job.tile, job.compressed.data(), static_cast<tmsize_t>(job.compressed.size())) < 0)
        return libtiffFailure(messages_, "write the pixels");
    } else if (auto problem = spill_.keep(job.level, job.tile, job.compressed)) {
      return problem;
    }
    // Only a stored job is recycled. After a failure it stays in flight, its task cleared.
    spare_.push_back(std::move(inFlight_.front()));
    inFlight_.pop_front();
    ++stored_;
    return {};
  }

  Problem writeKeptLevel(std::size_t k) {
    if (auto problem = startDirectory(k)) return problem;
    const Level& level = levels_[k];
    const std::uint32_t tiles = level.across * level.down;
    std::vector<std::uint8_t> buffer;
    // Kept tiles are taken in tile order, and `buffer` is reused for each one.
    for (std::uint32_t tile = 0; tile < tiles; ++tile) {
      std::span<const std::uint8_t> bytes;
      if (auto problem = spill_.take(k, tile, buffer, bytes)) return problem;
      clearErrno();
      if (TIFFWriteRawTile(tif_, tile, const_cast<std::uint8_t*>(bytes.data()), static_cast<tmsize_t>(bytes.size())) <
          0)
        return libtiffFailure(messages_, "write the pixels");
    }
    return endDirectory();
  }

 private:
  TIFF* tif_;
  Picture& picture_;
  const TilePlan& plan_;
  TileCoding coding_;
  TaskPool& pool_;
  const LibtiffMessages& messages_;
  const SharedTags& sharedTags_;
  TileSpill spill_;
  const std::size_t most_;
  std::vector<Level> levels_;
  std::vector<std::uint8_t> jpegTables_;
  std::vector<std::uint8_t> indexes_;
  std::deque<std::unique_ptr<TileJob>> inFlight_;
  std::vector<std::unique_ptr<TileJob>> spare_;
  // Both counters span every level. Tiles are stored in the order they were handed out, so stored_
  // never passes handedOut_.
  std::uint64_t handedOut_ = 0;
  std::uint64_t stored_ = 0;
};

}  // namespace

Problem planTiles(const PictureInfo& info, const TiffWriteOptions& options, TilePlan& plan) {
  if (info.width == 0 || info.height == 0) return fail("the picture has no pixels");
  if (options.compression == TiffCompression::Group4)
    return base::ownFailure(Fault::kUnsupported, "Group 4 compression is written in strips only");
  // Sets the samples first because the coding below copies their bits and count.
  planSamples(info, plan);
  TileCoding& coding = plan.coding;
  coding.compression = libtiffCompression(options.compression);
  coding.bitsPerSample = plan.samples.bitsPerSample;
  coding.samplesPerPixel = plan.samples.samplesPerPixel;
  coding.tileWidth = options.tileWidth;
  coding.tileHeight = options.tileHeight;
  // Only these three compressions get a predictor.
  coding.predictor = coding.compression == COMPRESSION_LZW || coding.compression == COMPRESSION_ADOBE_DEFLATE ||
                     coding.compression == COMPRESSION_ZSTD;
  if (coding.compression == COMPRESSION_JPEG) {
    if (auto problem = refuseJpeg(info, plan)) return problem;
    coding.jpegQuality = std::clamp(options.jpegQuality, 1, 100);
    // After refuseJpeg, three samples means 8-bit RGB or an expanded colour palette. Grey stays
    // grey.
    coding.jpegYCbCr = options.jpegColour == JpegColour::YCbCr && coding.samplesPerPixel == 3;
    if (coding.jpegYCbCr) plan.photometric = PHOTOMETRIC_YCBCR;
  }
  plan.levels = pyramidLevels(info.width, info.height, coding.tileWidth, coding.tileHeight, options.pyramid);
  const std::uint64_t tileBound = compressedTileBound(coding.compression, coding.tileBytes());
  plan.estimatedBytes = info.iccProfile.size();
  for (const LevelSize& level : plan.levels) {
    const std::uint64_t tiles = tilesOf(level, coding);
    // TIFF numbers tiles in 32 bits, and each level is numbered separately.
    if (tiles > std::numeric_limits<std::uint32_t>::max())
      return base::ownFailure(Fault::kTooLarge, "the picture has more tiles than a TIFF file can number");
    // A bound per tile plus 16 bytes, and 64 KiB per level, on top of the colour profile counted
    // once. needBigTiff compares the sum of these against 4 GB.
    plan.estimatedBytes += tiles * (tileBound + 16) + 64 * 1024;
  }
  return {};
}

Problem writeTiledPage(TIFF* tif, Picture& picture, const TilePlan& plan, TaskPool& pool,
                       const LibtiffMessages& messages, const SharedTags& sharedTags, int spillFolder) {
  // The writer's destructor runs after write() returns and waits for any tasks a failure left
  // running.
  TiledPageWriter writer(tif, picture, plan, pool, messages, sharedTags, spillFolder);
  return writer.write();
}

}  // namespace imaging
