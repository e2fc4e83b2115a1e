#include "tiff/writer.h"

#include "tiff/libtiff_calls.h"
#include "tiff/lzw_encoder.h"
#include "output/output_file.h"
#include "tiff/readback.h"
#include "tiff/tiled_readback.h"
#include "tiff/tiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace imaging {
namespace {

using base::Fault;
using base::Problem;

Problem fail(std::string detail) { return base::ownFailure(Fault::kOther, std::move(detail)); }

constexpr double kDefaultDpi = 96.0;
constexpr double kMaxDpi = 1e6;
// Uncompressed rows per strip. Each strip restarts the LZW dictionary, so
// smaller strips cost output size; larger ones cost memory and make readers
// load more than they need.
constexpr std::uint64_t kStripTargetBytes = 1024 * 1024;
constexpr PaletteEntry kBlack{0, 0, 0};
constexpr PaletteEntry kWhite{255, 255, 255};

// How the picture is stored in the file, decided once from its header.
struct TiffPlan {
  std::uint16_t bitsPerSample = 8;
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  bool unassociatedAlpha = false;
  bool predictor = false;
  // Two-colour palettes other than black and white are stored as 4-bit
  // palette images: 1-bit palette TIFFs are outside the baseline and several
  // readers show them wrongly.
  bool expandIndex1 = false;
  // Colour map of 2^bitsPerSample entries; empty unless photometric is palette.
  std::vector<std::uint16_t> red, green, blue;
  std::uint64_t sourceRowBytes = 0;
  std::uint64_t fileRowBytes = 0;
  std::uint32_t rowsPerStrip = 1;
  std::uint32_t stripCount = 1;
  double xDpi = kDefaultDpi;
  double yDpi = kDefaultDpi;
  std::uint16_t compression = COMPRESSION_LZW;
  // Group 4 was asked for, and the picture is not bilevel.
  bool notBilevel = false;
  // An upper bound of the bytes this page adds to the file.
  std::uint64_t estimatedBytes = 0;
};

double cleanDpi(double dpi) {
  if (!std::isfinite(dpi) || dpi <= 0 || dpi > kMaxDpi) return kDefaultDpi;
  return dpi;
}

bool isGreyRamp(const std::vector<PaletteEntry>& palette) {
  if (palette.size() != 256) return false;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    if (!(palette[i] == PaletteEntry{v, v, v})) return false;
  }
  return true;
}

void setColourMap(TiffPlan& plan, const std::vector<PaletteEntry>& palette) {
  // Entries past the palette's end stay 0, so an index beyond it reads black.
  const std::size_t entries = std::size_t{1} << plan.bitsPerSample;
  plan.red.assign(entries, 0);
  plan.green.assign(entries, 0);
  plan.blue.assign(entries, 0);
  const std::size_t used = std::min(entries, palette.size());
  for (std::size_t i = 0; i < used; ++i) {
    plan.red[i] = static_cast<std::uint16_t>(palette[i].red * 257);
    plan.green[i] = static_cast<std::uint16_t>(palette[i].green * 257);
    plan.blue[i] = static_cast<std::uint16_t>(palette[i].blue * 257);
  }
}

void planIndex1(TiffPlan& plan, const std::vector<PaletteEntry>& palette) {
  plan.bitsPerSample = 1;
  if (palette.size() >= 2 && palette[0] == kBlack && palette[1] == kWhite) {
    plan.photometric = PHOTOMETRIC_MINISBLACK;
  } else if (palette.size() >= 2 && palette[0] == kWhite && palette[1] == kBlack) {
    plan.photometric = PHOTOMETRIC_MINISWHITE;
  } else {
    plan.bitsPerSample = 4;
    plan.photometric = PHOTOMETRIC_PALETTE;
    plan.expandIndex1 = true;
    // Only the entries a 1-bit index can reach go into the map; the rest of
    // it is black like any padding.
    std::vector<PaletteEntry> reachable(palette.begin(), palette.begin() + std::min<std::size_t>(2, palette.size()));
    setColourMap(plan, reachable);
  }
}

void planSamples(TiffPlan& plan, const PictureInfo& info) {
  switch (info.layout) {
    case PixelLayout::Index1:
      planIndex1(plan, info.palette);
      break;
    case PixelLayout::Index4:
      plan.bitsPerSample = 4;
      plan.photometric = PHOTOMETRIC_PALETTE;
      setColourMap(plan, info.palette);
      break;
    case PixelLayout::Index8:
      // A palette that maps every index to the same grey is a grey picture;
      // stored as one it compresses better with the predictor.
      if (isGreyRamp(info.palette)) {
        plan.predictor = true;
      } else {
        plan.photometric = PHOTOMETRIC_PALETTE;
        setColourMap(plan, info.palette);
      }
      break;
    case PixelLayout::Grey8:
      plan.predictor = true;
      break;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16: {
      const bool wide = info.layout == PixelLayout::Rgb16 || info.layout == PixelLayout::Rgba16;
      const bool alpha = info.layout == PixelLayout::Rgba8 || info.layout == PixelLayout::Rgba16;
      plan.bitsPerSample = wide ? 16 : 8;
      plan.samplesPerPixel = alpha ? 4 : 3;
      plan.photometric = PHOTOMETRIC_RGB;
      plan.unassociatedAlpha = alpha;
      plan.predictor = true;
      break;
    }
  }
}

// The most the compression can make of `pixels` bytes. LZW can grow data by
// up to half (12-bit codes for single bytes), Deflate and Zstandard by far
// less. Group 4 codes a change of colour at every pixel in up to 9 bits, so
// bilevel data can grow ninefold.
std::uint64_t compressedBound(std::uint16_t compression, std::uint64_t pixels) {
  switch (compression) {
    case COMPRESSION_NONE:
      return pixels;
    case COMPRESSION_CCITTFAX4:
      return pixels * 9;
    default:
      return pixels + pixels / 2;
  }
}

// An upper bound of the bytes one page adds to the file: its pixels as the
// compression may grow them, plus every other thing written.
std::uint64_t estimatePageBytes(const TiffPlan& plan, std::uint32_t height, std::size_t iccBytes) {
  const std::uint64_t pixels = plan.fileRowBytes * height;
  const std::uint64_t stripTables = std::uint64_t{plan.stripCount} * 16;
  const std::uint64_t colourMap = plan.red.size() * 6;
  const std::uint64_t headersAndTags = 64 * 1024;
  return compressedBound(plan.compression, pixels) + stripTables + colourMap + iccBytes + headersAndTags;
}

// Whether the file might pass the 4 GB a classic TIFF can address.
bool needsBigTiff(const std::vector<TiffPlan>& plans) {
  std::uint64_t total = 0;
  for (const TiffPlan& plan : plans) total += plan.estimatedBytes;
  return total > std::numeric_limits<std::uint32_t>::max();
}

// Group 4 codes bilevel pictures only; any other picture gets LZW. The
// predictor only helps a compression that finds repeats in the differences.
void planCompression(TiffPlan& plan, TiffCompression wanted) {
  plan.compression = libtiffCompression(wanted);
  if (plan.compression == COMPRESSION_CCITTFAX4 && plan.bitsPerSample != 1) {
    plan.compression = COMPRESSION_LZW;
    plan.notBilevel = true;
  }
  if (plan.compression == COMPRESSION_NONE || plan.compression == COMPRESSION_CCITTFAX4) plan.predictor = false;
}

// Nothing on success, otherwise why the picture cannot be written.
Problem makePlan(const PictureInfo& info, TiffCompression compression, TiffPlan& plan) {
  if (info.width == 0 || info.height == 0) return fail("the picture has no pixels");
  if (info.iccProfile.size() > std::numeric_limits<std::uint32_t>::max())
    return base::ownFailure(Fault::kTooLarge, "the colour profile is too large to store");
  planSamples(plan, info);
  planCompression(plan, compression);
  plan.sourceRowBytes = rowBytes(info.layout, info.width);
  plan.fileRowBytes = (std::uint64_t{info.width} * plan.bitsPerSample * plan.samplesPerPixel + 7) / 8;
  plan.rowsPerStrip =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kStripTargetBytes / plan.fileRowBytes, 1, info.height));
  plan.stripCount =
      static_cast<std::uint32_t>((std::uint64_t{info.height} + plan.rowsPerStrip - 1) / plan.rowsPerStrip);
  const std::uint64_t stripBytes = std::max(plan.sourceRowBytes, plan.fileRowBytes) * plan.rowsPerStrip;
  if (stripBytes > static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max()))
    return base::ownFailure(Fault::kTooLarge, "the picture's rows are too long to store");
  plan.xDpi = cleanDpi(info.xDpi);
  plan.yDpi = cleanDpi(info.yDpi);
  plan.estimatedBytes = estimatePageBytes(plan, info.height, info.iccProfile.size());
  return {};
}

// Unpacks 1-bit indexes (most significant bit first) into 4-bit ones (high
// nibble first), one row at a time, in one table look-up per source byte.
void expandIndex1To4(std::span<const std::uint8_t> source, std::uint64_t sourceRowBytes, std::span<std::uint8_t> out,
                     std::uint64_t outRowBytes, std::uint32_t rows) {
  static const auto kNibbles = [] {
    std::array<std::array<std::uint8_t, 4>, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
      for (unsigned k = 0; k < 4; ++k) {
        const unsigned high = (byte >> (7 - 2 * k)) & 1;
        const unsigned low = (byte >> (6 - 2 * k)) & 1;
        table[byte][k] = static_cast<std::uint8_t>(high << 4 | low);
      }
    }
    return table;
  }();
  for (std::uint32_t row = 0; row < rows; ++row) {
    const std::uint8_t* in = source.data() + row * sourceRowBytes;
    std::uint8_t* dst = out.data() + row * outRowBytes;
    std::uint64_t written = 0;
    for (std::uint64_t i = 0; i < sourceRowBytes && written < outRowBytes; ++i) {
      const auto& four = kNibbles[in[i]];
      const std::uint64_t n = std::min<std::uint64_t>(4, outRowBytes - written);
      std::copy_n(four.begin(), n, dst + written);
      written += n;
    }
  }
}

// ---- writing ---------------------------------------------------------------

// The tags strip and tile pages share: the colour profile and the
// resolution (already cleaned).
Problem writeSharedTags(TIFF* tif, const PictureInfo& info, double xDpi, double yDpi, const LibtiffMessages& messages) {
  bool ok = true;
  if (!info.iccProfile.empty()) {
    ok = ok &&
         setField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(info.iccProfile.size()), info.iccProfile.data());
  }
  ok = ok && setField(tif, TIFFTAG_XRESOLUTION, xDpi);
  ok = ok && setField(tif, TIFFTAG_YRESOLUTION, yDpi);
  ok = ok && setField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (!ok) return libtiffFailure(messages, "set the file's tags");
  return {};
}

Problem writeTags(TIFF* tif, const TiffPlan& plan, const PictureInfo& info, const LibtiffMessages& messages) {
  // Image structure and storage: the predictor only where samples are whole
  // bytes, and never on indexes, where differences between neighbours mean
  // nothing.
  bool ok = setImageStructure(tif, {info.width, info.height, plan.bitsPerSample, plan.samplesPerPixel, plan.photometric,
                                    plan.unassociatedAlpha, plan.compression, plan.predictor});
  ok = ok && setField(tif, TIFFTAG_ROWSPERSTRIP, plan.rowsPerStrip);
  // Colour.
  if (!plan.red.empty())
    ok = ok && setField(tif, TIFFTAG_COLORMAP, plan.red.data(), plan.green.data(), plan.blue.data());
  if (!ok) return libtiffFailure(messages, "set the file's tags");
  return writeSharedTags(tif, info, plan.xDpi, plan.yDpi, messages);
}

// One strip on its way through the pipeline: its rows as read, as stored
// (1-bit indexes widened) and compressed.
struct StripSlot {
  std::uint32_t strip = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> source;
  std::vector<std::uint8_t> expanded;
  std::vector<std::uint8_t> compressed;
  TaskPool::Handle task;  // set while the strip is being compressed on the pool
};

// Reads the `i`th strip in reading order into `slot`: strips go last first
// for a picture that reads cheaply from the bottom (libtiff places strips in
// any order).
Problem readStrip(Picture& picture, const TiffPlan& plan, std::uint32_t i, StripSlot& slot) {
  slot.strip = picture.prefersBottomUp() ? plan.stripCount - 1 - i : i;
  const std::uint32_t firstRow = slot.strip * plan.rowsPerStrip;
  slot.rows = std::min(plan.rowsPerStrip, picture.info().height - firstRow);
  slot.source.resize(plan.sourceRowBytes * plan.rowsPerStrip);
  if (plan.expandIndex1) slot.expanded.resize(plan.fileRowBytes * plan.rowsPerStrip);
  std::string error;
  if (!picture.readRows(firstRow, slot.rows, std::span(slot.source.data(), plan.sourceRowBytes * slot.rows), error))
    return fail("cannot read the picture: " + error);
  return {};
}

// The slot's rows as the file stores them: 1-bit indexes widened where the
// plan says so.
std::span<std::uint8_t> storedRows(const TiffPlan& plan, StripSlot& slot) {
  const std::span<std::uint8_t> rows(slot.source.data(), plan.sourceRowBytes * slot.rows);
  if (!plan.expandIndex1) return rows;
  const std::span<std::uint8_t> out(slot.expanded.data(), plan.fileRowBytes * slot.rows);
  expandIndex1To4(rows, plan.sourceRowBytes, out, plan.fileRowBytes, slot.rows);
  return out;
}

// Predicts and LZW-compresses one strip as read; runs on any thread, touching
// nothing but the slot. Each thread keeps one encoder, whose tables are
// too large to allocate per strip.
void compressStrip(const TiffPlan& plan, const StripLayout& layout, StripSlot& slot) {
  thread_local StripEncoder encoder;
  encoder.encode(storedRows(plan, slot), layout, slot.compressed);
}

// Reads the picture one strip at a time (readStrip), on this thread and in
// order; the strips are compressed on the pool and written to the file in
// the order read. Each strip read takes one of the pool's places for work in
// flight until it is written, so that all the files being written together
// hold a few strips per worker.
Problem writeLzwStrips(TIFF* tif, Picture& picture, const TiffPlan& plan, TaskPool& pool,
                       const LibtiffMessages& messages) {
  StripLayout layout;
  layout.rowBytes = plan.fileRowBytes;
  layout.bitsPerSample = plan.bitsPerSample;
  layout.samplesPerPixel = plan.samplesPerPixel;
  layout.horizontalPredictor = plan.predictor;
  layout.bigEndianFile = TIFFIsBigEndian(tif) != 0;

  // One strip is compressed right here: handing it over would only add a wait.
  const bool parallel = plan.stripCount > 1;
  const std::size_t ring = parallel ? std::min<std::size_t>(plan.stripCount, pool.places()) : 1;
  std::vector<StripSlot> slots(ring);
  // Slots holding strips read and not yet written, oldest first, and the
  // free ones, the one freed last on top: a file held to fewer places than
  // its ring touches only as many slots, and its buffers stay warm.
  std::deque<StripSlot*> inFlight;
  std::vector<StripSlot*> freeSlots;
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) freeSlots.push_back(&*it);
  unsigned placesHeld = 0;
  // Whatever way this function is left, no task may still use a slot and
  // every place taken goes back.
  struct Release {
    TaskPool& pool;
    std::vector<StripSlot>& slots;
    unsigned& placesHeld;
    ~Release() {
      for (StripSlot& slot : slots)
        if (slot.task) pool.waitHelping(slot.task);
      for (; placesHeld > 0; --placesHeld) pool.returnPlace();
    }
  } release{pool, slots, placesHeld};

  auto writeOldest = [&]() -> Problem {
    StripSlot& slot = *inFlight.front();
    if (slot.task) {
      pool.waitHelping(slot.task);
      const TaskPool::Handle task = std::exchange(slot.task, nullptr);
      TaskPool::rethrow(task);
    }
    clearErrno();
    if (TIFFWriteRawStrip(tif, slot.strip, slot.compressed.data(), static_cast<tmsize_t>(slot.compressed.size())) < 0)
      return libtiffFailure(messages, "write the pixels");
    inFlight.pop_front();
    freeSlots.push_back(&slot);
    if (parallel) {
      pool.returnPlace();
      --placesHeld;
    }
    return {};
  };
  // A place for the next strip. While none is free, the oldest strip this
  // file holds is written, which gives one back; a file holding none waits
  // for another file to give one back.
  auto takePlace = [&]() -> Problem {
    while (!pool.tryTakePlace()) {
      if (placesHeld == 0) {
        pool.takePlaceHelping();
        break;
      }
      if (auto problem = writeOldest()) return problem;
    }
    ++placesHeld;
    return {};
  };

  for (std::uint32_t i = 0; i < plan.stripCount; ++i) {
    if (inFlight.size() == ring) {
      if (auto problem = writeOldest()) return problem;
    }
    if (parallel) {
      if (auto problem = takePlace()) return problem;
    }
    StripSlot& slot = *freeSlots.back();
    freeSlots.pop_back();
    inFlight.push_back(&slot);
    if (auto problem = readStrip(picture, plan, i, slot)) return problem;
    if (parallel) {
      slot.task = pool.post(TaskPool::Lane::Part, [&plan, &layout, &slot] { compressStrip(plan, layout, slot); });
    } else {
      compressStrip(plan, layout, slot);
    }
  }
  while (!inFlight.empty()) {
    if (auto problem = writeOldest()) return problem;
  }
  return {};
}

// The other compressions go through libtiff's own codecs, one strip after
// another on this thread.
Problem writeEncodedStrips(TIFF* tif, Picture& picture, const TiffPlan& plan, const LibtiffMessages& messages) {
  StripSlot slot;
  for (std::uint32_t i = 0; i < plan.stripCount; ++i) {
    if (auto problem = readStrip(picture, plan, i, slot)) return problem;
    // libtiff may apply the predictor in place: the rows are not used again.
    const std::span<std::uint8_t> rows = storedRows(plan, slot);
    clearErrno();
    if (TIFFWriteEncodedStrip(tif, slot.strip, rows.data(), static_cast<tmsize_t>(rows.size())) < 0)
      return libtiffFailure(messages, "write the pixels");
  }
  return {};
}

Problem writeStrips(TIFF* tif, Picture& picture, const TiffPlan& plan, TaskPool& pool,
                    const LibtiffMessages& messages) {
  if (plan.compression == COMPRESSION_LZW) return writeLzwStrips(tif, picture, plan, pool, messages);
  return writeEncodedStrips(tif, picture, plan, messages);
}

// Marks one page of several, so that readers offer them as pages.
Problem writePageTags(TIFF* tif, std::size_t index, std::size_t count, const LibtiffMessages& messages) {
  const bool ok =
      setField(tif, TIFFTAG_SUBFILETYPE, std::uint32_t{FILETYPE_PAGE}) &&
      setField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(count));
  if (!ok) return libtiffFailure(messages, "set the page's tags");
  return {};
}

// How the pages are stored: each in strips, or each in tiles.
struct PagePlans {
  std::vector<TiffPlan> strips;
  std::vector<TilePlan> tiles;

  bool needBigTiff() const {
    std::uint64_t total = 0;
    for (const TilePlan& plan : tiles) total += plan.estimatedBytes;
    return needsBigTiff(strips) || total > std::numeric_limits<std::uint32_t>::max();
  }
};

Problem writeStripPage(TIFF* tif, Picture& picture, const TiffPlan& plan, std::size_t index, std::size_t count,
                       TaskPool& pool, const LibtiffMessages& messages) {
  clearErrno();
  if (auto problem = writeTags(tif, plan, picture.info(), messages)) return problem;
  if (count > 1) {
    if (auto problem = writePageTags(tif, index, count, messages)) return problem;
  }
  if (auto problem = writeStrips(tif, picture, plan, pool, messages)) return problem;
  clearErrno();
  if (!TIFFWriteDirectory(tif)) return libtiffFailure(messages, "write the file's directory");
  return {};
}

// A tiled page's levels share the page's tags; each reduced level has half
// the resolution of the one before.
Problem writeTilePage(TIFF* tif, Picture& picture, const TilePlan& plan, std::size_t index, std::size_t count,
                      TaskPool& pool, const LibtiffMessages& messages, int folder) {
  const PictureInfo& info = picture.info();
  const SharedTags sharedTags = [&](TIFF* t, std::size_t level) -> Problem {
    const double scale = std::ldexp(1.0, static_cast<int>(level));
    if (auto problem = writeSharedTags(t, info, cleanDpi(info.xDpi) / scale, cleanDpi(info.yDpi) / scale, messages))
      return problem;
    if (count > 1) return writePageTags(t, index, count, messages);
    return {};
  };
  return writeTiledPage(tif, picture, plan, pool, messages, sharedTags, folder);
}

// Writes the whole file through a duplicate of `fd`, which libtiff closes.
// The reduced levels of a tiled page may wait in an unnamed file in `folder`.
Problem writeTiff(int fd, int folder, const std::string& name, std::span<Picture* const> pages, const PagePlans& plans,
                  TaskPool& pool) {
  LibtiffMessages messages;  // outlives the handle that reports into it
  std::unique_ptr<TIFFOpenOptions, OpenOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return base::systemFailure(ENOMEM, "cannot start libtiff");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectLibtiffError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreLibtiffWarning, nullptr);

  const int libtiffFd = ::dup(fd);
  if (libtiffFd < 0) return base::systemFailure(errno, "cannot open the temporary file");
  clearErrno();
  TiffHandle tif(TIFFFdOpenExt(libtiffFd, name.c_str(), plans.needBigTiff() ? "w8" : "w", options.get()));
  if (!tif) {
    ::close(libtiffFd);
    return libtiffFailure(messages, "start the file");
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Problem problem =
        plans.tiles.empty()
            ? writeStripPage(tif.get(), *pages[i], plans.strips[i], i, pages.size(), pool, messages)
            : writeTilePage(tif.get(), *pages[i], plans.tiles[i], i, pages.size(), pool, messages, folder);
    if (problem) return problem;
  }
  clearErrno();
  if (!TIFFFlush(tif.get())) return libtiffFailure(messages, "finish the file");
  clearErrno();
  tif.reset();
  if (!messages.error.empty()) return libtiffFailure(messages, "finish the file");
  return {};
}

}  // namespace

bool tiffEncoderAvailable() { return TIFFIsCODECConfigured(COMPRESSION_LZW) == 1; }

bool tiffCompressionAvailable(TiffCompression compression) {
  return TIFFIsCODECConfigured(libtiffCompression(compression)) == 1;
}

namespace {

// `detail` of page `i` of `count`, said as such when there are several.
Problem onPage(Problem problem, std::size_t i, std::size_t count) {
  if (problem && count > 1) problem->detail = "page " + std::to_string(i + 1) + ": " + problem->detail;
  return problem;
}

Problem planPages(std::span<Picture* const> pages, const TiffWriteOptions& options, PagePlans& plans,
                  std::size_t& pagesNotBilevel) {
  if (!options.tiled() && options.compression == TiffCompression::Jpeg)
    return base::ownFailure(Fault::kUnsupported, "JPEG compression is written in tiles only");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Problem problem;
    if (options.tiled()) {
      problem = planTiles(pages[i]->info(), options, plans.tiles.emplace_back());
    } else {
      problem = makePlan(pages[i]->info(), options.compression, plans.strips.emplace_back());
      if (plans.strips.back().notBilevel) ++pagesNotBilevel;
    }
    if (problem) return onPage(std::move(problem), i, pages.size());
  }
  return {};
}

}  // namespace

UnnamedTiffResult writeUnnamedTiff(std::span<Picture* const> pages, const OutputPlace& place, TaskPool& pool,
                                   const TiffWriteOptions& options, const FolderCalls& calls) {
  UnnamedTiffResult result;
  try {
    if (pages.empty()) {
      result.failure = fail("there are no pages to write");
      return result;
    }
    if (pages.size() > std::numeric_limits<std::uint16_t>::max()) {
      result.failure = base::ownFailure(Fault::kTooLarge, "a TIFF file cannot number more than 65535 pages");
      return result;
    }
    PagePlans plans;
    if ((result.failure = planPages(pages, options, plans, result.pagesNotBilevel))) return result;
    auto output = std::make_unique<OutputFile>(calls);
    if ((result.failure = output->create(place))) return result;
    if ((result.failure = writeTiff(output->fd(), output->folder(), output->name(), pages, plans, pool))) return result;
    for (std::size_t i = 0; options.verify && i < pages.size(); ++i) {
      const auto page = static_cast<std::uint16_t>(i);
      const ReadbackResult check = options.tiled() ? compareTiledTiffWithPicture(output->readPath(), *pages[i], page,
                                                                                 options.pyramid, options.jpegQuality)
                                                   : compareTiffWithPicture(output->readPath(), *pages[i], page);
      if (check.outcome != ReadbackResult::Outcome::Same) {
        result.failure = base::ownFailure(
            Fault::kDiffers, "the file read back differs from the picture" +
                                 (pages.size() > 1 ? " on page " + std::to_string(i + 1) : std::string()) + ": " +
                                 check.message);
        return result;
      }
    }
    result.file = std::make_unique<UnnamedTiffFile>(std::move(output));
  } catch (const std::bad_alloc&) {
    result.failure = base::systemFailure(ENOMEM, "cannot write the file");
    result.file.reset();
  }
  return result;
}

UnnamedTiffFile::UnnamedTiffFile(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}
UnnamedTiffFile::~UnnamedTiffFile() = default;

bool UnnamedTiffFile::folderUnchanged() const { return file_ && file_->folderUnchanged(); }

Problem UnnamedTiffFile::nameIt() { return name(nullptr); }

Problem UnnamedTiffFile::nameItUnlessTaken(bool& taken) { return name(&taken); }

int UnnamedTiffFile::descriptor() const { return file_ && !named_ ? file_->fd() : -1; }

int UnnamedTiffFile::folder() const { return file_ ? file_->folder() : -1; }

Problem UnnamedTiffFile::name(bool* taken) {
  if (!file_ || named_) return fail("the file was already given its name");
  Problem problem;
  try {
    problem = file_->commit(taken);
  } catch (const std::bad_alloc&) {
    problem = base::systemFailure(ENOMEM, "cannot name the file");
  }
  // A failed naming leaves nothing behind either; a named file keeps its
  // folder open for whoever flushes it.
  if (problem)
    file_.reset();
  else
    named_ = true;
  return problem;
}

}  // namespace imaging
