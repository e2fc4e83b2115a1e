#include "tiff/writer.h"

#include "tiff/buffered_file.h"
#include "tiff/libtiff_calls.h"
#include "tiff/lzw_encoder.h"
#include "output/output_file.h"
#include "tiff/conformance.h"
#include "tiff/plan.h"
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

// Whether the file might pass the 4 GB a classic TIFF can address.
bool needsBigTiff(const std::vector<TiffPlan>& plans) {
  std::uint64_t total = 0;
  for (const TiffPlan& plan : plans) total += plan.estimatedBytes;
  return total > std::numeric_limits<std::uint32_t>::max();
}

// ---- writing ---------------------------------------------------------------

// The tags every directory of a page carries, strips or tiles: the colour
// profile, the resolution (of a level `scale` times smaller) and, on the
// full size, the description.
Problem writeSharedTags(TIFF* tif, const TiffPlan& plan, double scale, const LibtiffMessages& messages) {
  bool ok = true;
  if (!plan.iccProfile.empty()) {
    ok = ok &&
         setField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(plan.iccProfile.size()), plan.iccProfile.data());
  }
  ok = ok && setField(tif, TIFFTAG_XRESOLUTION, plan.xResolution / scale);
  ok = ok && setField(tif, TIFFTAG_YRESOLUTION, plan.yResolution / scale);
  ok = ok && setField(tif, TIFFTAG_RESOLUTIONUNIT, plan.resolutionUnit);
  if (scale == 1.0) {
    for (const auto& [tag, text] : plan.texts) ok = ok && setField(tif, tag, text.c_str());
    if (!plan.xmp.empty())
      ok = ok && setField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(plan.xmp.size()), plan.xmp.data());
  }
  if (!ok) return libtiffFailure(messages, "set the file's tags");
  return {};
}

// A strip page's tags: image structure and storage (the predictor only
// where samples are whole bytes, and never on indexes, where differences
// between neighbours mean nothing), colour map, then the shared ones.
Problem writeTags(TIFF* tif, const TiffPlan& plan, const PictureInfo& info, const LibtiffMessages& messages) {
  bool ok = setImageStructure(tif, {info.width, info.height, plan.bitsPerSample, plan.samplesPerPixel, plan.photometric,
                                    plan.unassociatedAlpha, plan.compression, plan.predictor});
  ok = ok && setField(tif, TIFFTAG_ROWSPERSTRIP, plan.rowsPerStrip);
  if (!plan.red.empty())
    ok = ok && setField(tif, TIFFTAG_COLORMAP, plan.red.data(), plan.green.data(), plan.blue.data());
  if (!ok) return libtiffFailure(messages, "set the file's tags");
  return writeSharedTags(tif, plan, 1.0, messages);
}

// One strip on its way through the pipeline: its rows as read, as stored
// (1-bit indexes widened) and compressed.
struct StripSlot {
  std::uint32_t strip = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> source;
  std::vector<std::uint8_t> stored;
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
  std::string error;
  if (!picture.readRows(firstRow, slot.rows, std::span(slot.source.data(), plan.sourceRowBytes * slot.rows), error))
    return fail("cannot read the picture: " + error);
  return {};
}

// The slot's rows as the file stores them.
std::span<std::uint8_t> storedRows(const TiffPlan& plan, StripSlot& slot) {
  return storedRows(plan, std::span(slot.source.data(), plan.sourceRowBytes * slot.rows), slot.stored, slot.rows);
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

// How the pages are stored: each in strips, or each in tiles. Either way
// `strips` holds each page's plan of its shared tags; for strips it is the
// whole plan.
struct PagePlans {
  std::vector<TiffPlan> strips;
  std::vector<TilePlan> tiles;

  bool needBigTiff() const {
    if (tiles.empty()) return needsBigTiff(strips);
    std::uint64_t total = 0;
    for (const TilePlan& plan : tiles) total += plan.estimatedBytes;
    return total > std::numeric_limits<std::uint32_t>::max();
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
Problem writeTilePage(TIFF* tif, Picture& picture, const TilePlan& plan, const TiffPlan& tags, std::size_t index,
                      std::size_t count, TaskPool& pool, const LibtiffMessages& messages, int folder) {
  const SharedTags sharedTags = [&](TIFF* t, std::size_t level) -> Problem {
    if (auto problem = writeSharedTags(t, tags, std::ldexp(1.0, static_cast<int>(level)), messages)) return problem;
    if (count > 1) return writePageTags(t, index, count, messages);
    return {};
  };
  return writeTiledPage(tif, picture, plan, pool, messages, sharedTags, folder);
}

// Writes the whole file into `fd`, gathering libtiff's small writes. The
// reduced levels of a tiled page may wait in an unnamed file in `folder`.
Problem writeTiff(int fd, int folder, const std::string& name, std::span<Picture* const> pages, const PagePlans& plans,
                  TaskPool& pool) {
  LibtiffMessages messages;  // outlives the handle that reports into it
  std::unique_ptr<TIFFOpenOptions, OpenOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return base::systemFailure(ENOMEM, "cannot start libtiff");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectLibtiffError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreLibtiffWarning, nullptr);

  BufferedTiffFile file(fd);  // outlives the handle that writes into it
  clearErrno();
  TiffHandle tif(file.open(name.c_str(), plans.needBigTiff() ? "w8" : "w", options.get()));
  if (!tif) return libtiffFailure(messages, "start the file");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Problem problem = plans.tiles.empty()
                                ? writeStripPage(tif.get(), *pages[i], plans.strips[i], i, pages.size(), pool, messages)
                                : writeTilePage(tif.get(), *pages[i], plans.tiles[i], plans.strips[i], i, pages.size(),
                                                pool, messages, folder);
    if (problem) return problem;
  }
  clearErrno();
  if (!TIFFFlush(tif.get())) return libtiffFailure(messages, "finish the file");
  // What libtiff wrote last may still be gathered here: its failure (a full
  // disk) is this file's.
  if (const int error = file.flush()) return base::systemFailure(error, "cannot write the file");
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

void noteOnce(std::vector<WriteNote>& notes, const WriteNote& note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
}

Problem planPages(std::span<Picture* const> pages, const TiffWriteOptions& options, PagePlans& plans,
                  UnnamedTiffResult& result) {
  if (!options.tiled() && options.compression == TiffCompression::Jpeg)
    return base::ownFailure(Fault::kUnsupported, "JPEG compression is written in tiles only");
  if (options.tiled() && options.profile != TiffProfile::Any)
    return base::ownFailure(Fault::kUnsupported, "a profile's files are written in strips only");
  plans.strips.resize(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    TiffPlan& plan = plans.strips[i];
    Problem problem;
    if (options.tiled()) {
      problem = planTiles(pages[i]->info(), options, plans.tiles.emplace_back());
      const std::uint16_t photometric = plans.tiles.back().photometric;
      if (!problem)
        problem = planSharedTags(*pages[i], options,
                                 photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE, plan);
    } else {
      problem = makePlan(*pages[i], options, plan);
      if (plan.notBilevel) ++result.pagesNotBilevel;
    }
    if (problem) return onPage(std::move(problem), i, pages.size());
    for (const WriteNote& note : plan.notes) noteOnce(result.notes, note);
  }
  return {};
}

// Reads the finished file back: every page's pixels, and with a profile
// its rules. Nothing when the file is what was meant.
Problem checkWritten(const OutputFile& output, std::span<Picture* const> pages, const PagePlans& plans,
                     const TiffWriteOptions& options) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto page = static_cast<std::uint16_t>(i);
    std::optional<Rgb8> background;
    if (plans.strips[i].form == RowForm::FlattenAlpha) background = plans.strips[i].background;
    const ReadbackResult check =
        options.tiled()
            ? compareTiledTiffWithPicture(output.readPath(), *pages[i], page, options.pyramid, options.jpegQuality)
            : compareTiffWithPicture(output.readPath(), *pages[i], page, background);
    if (check.outcome != ReadbackResult::Outcome::Same) {
      return base::ownFailure(Fault::kDiffers,
                              "the file read back differs from the picture" +
                                  (pages.size() > 1 ? " on page " + std::to_string(i + 1) : std::string()) + ": " +
                                  check.message);
    }
  }
  if (options.profile == TiffProfile::Any) return {};
  const std::string broken = brokenRule(output.readPath(), options.profile);
  if (broken.empty()) return {};
  return base::ownFailure(
      Fault::kProfileRule,
      "the file read back breaks a rule of " +
          std::string(options.profile == TiffProfile::Archive ? "the archive profile" : "TIFF 6 baseline") + ": " +
          broken);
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
    if ((result.failure = planPages(pages, options, plans, result))) return result;
    auto output = std::make_unique<OutputFile>(calls);
    if ((result.failure = output->create(place))) return result;
    if ((result.failure = writeTiff(output->fd(), output->folder(), output->name(), pages, plans, pool))) return result;
    if (options.verify && (result.failure = checkWritten(*output, pages, plans, options))) return result;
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

void UnnamedTiffFile::keepTimes(const struct timespec& accessed, const struct timespec& modified) {
  if (file_) file_->keepTimes(accessed, modified);
}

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
