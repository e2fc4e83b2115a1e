#include "tiff_writer.h"

#include "lzw_encoder.h"
#include "pending_files.h"
#include "tiff_readback.h"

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
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace imaging {
namespace {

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
    std::vector<PaletteEntry> reachable(palette.begin(),
                                        palette.begin() + std::min<std::size_t>(2, palette.size()));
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
  return compressedBound(plan.compression, pixels) + stripTables + colourMap + iccBytes +
         headersAndTags;
}

// Whether the file might pass the 4 GB a classic TIFF can address.
bool needsBigTiff(const std::vector<TiffPlan>& plans) {
  std::uint64_t total = 0;
  for (const TiffPlan& plan : plans) total += plan.estimatedBytes;
  return total > std::numeric_limits<std::uint32_t>::max();
}

std::uint16_t libtiffCompression(TiffCompression compression) {
  switch (compression) {
    case TiffCompression::Deflate:
      return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::Zstd:
      return COMPRESSION_ZSTD;
    case TiffCompression::None:
      return COMPRESSION_NONE;
    case TiffCompression::Group4:
      return COMPRESSION_CCITTFAX4;
    case TiffCompression::Lzw:
      break;
  }
  return COMPRESSION_LZW;
}

// Group 4 codes bilevel pictures only; any other picture gets LZW. The
// predictor only helps a compression that finds repeats in the differences.
void planCompression(TiffPlan& plan, TiffCompression wanted) {
  plan.compression = libtiffCompression(wanted);
  if (plan.compression == COMPRESSION_CCITTFAX4 && plan.bitsPerSample != 1) {
    plan.compression = COMPRESSION_LZW;
    plan.notBilevel = true;
  }
  if (plan.compression == COMPRESSION_NONE || plan.compression == COMPRESSION_CCITTFAX4)
    plan.predictor = false;
}

// Empty on success, otherwise why the picture cannot be written.
std::string makePlan(const PictureInfo& info, TiffCompression compression, TiffPlan& plan) {
  if (info.width == 0 || info.height == 0) return "the picture has no pixels";
  if (info.iccProfile.size() > std::numeric_limits<std::uint32_t>::max())
    return "the colour profile is too large to store";
  planSamples(plan, info);
  planCompression(plan, compression);
  plan.sourceRowBytes = rowBytes(info.layout, info.width);
  plan.fileRowBytes =
      (std::uint64_t{info.width} * plan.bitsPerSample * plan.samplesPerPixel + 7) / 8;
  plan.rowsPerStrip = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      kStripTargetBytes / plan.fileRowBytes, 1, info.height));
  plan.stripCount = static_cast<std::uint32_t>(
      (std::uint64_t{info.height} + plan.rowsPerStrip - 1) / plan.rowsPerStrip);
  const std::uint64_t stripBytes =
      std::max(plan.sourceRowBytes, plan.fileRowBytes) * plan.rowsPerStrip;
  if (stripBytes > static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max()))
    return "the picture's rows are too long to store";
  plan.xDpi = cleanDpi(info.xDpi);
  plan.yDpi = cleanDpi(info.yDpi);
  plan.estimatedBytes = estimatePageBytes(plan, info.height, info.iccProfile.size());
  return {};
}

// Unpacks 1-bit indexes (most significant bit first) into 4-bit ones (high
// nibble first), one row at a time, in one table look-up per source byte.
void expandIndex1To4(std::span<const std::uint8_t> source, std::uint64_t sourceRowBytes,
                     std::span<std::uint8_t> out, std::uint64_t outRowBytes, std::uint32_t rows) {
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

// ---- libtiff plumbing ------------------------------------------------------

// What libtiff reported while writing one file. The first error is kept: the
// later ones usually follow from it.
struct LibtiffMessages {
  std::string error;
};

// libtiff reports a failed write(2) as "Write error at scanline N" without
// the reason; errno still holds it when the handler runs, provided it was
// cleared before the libtiff call (see clearErrno).
int collectError(TIFF*, void* userData, const char*, const char* fmt, va_list ap) {
  const int savedErrno = errno;
  auto* messages = static_cast<LibtiffMessages*>(userData);
  if (messages->error.empty()) {
    std::array<char, 512> text{};
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    messages->error = text.data();
    if (savedErrno != 0) messages->error += std::string(" (") + std::strerror(savedErrno) + ")";
  }
  return 1;  // handled: nothing goes to stderr
}

void clearErrno() { errno = 0; }

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) {
  // Warnings while writing concern tags we set on purpose; a batch has no
  // console to show them on.
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OpenOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

std::string libtiffFailure(const LibtiffMessages& messages, const char* what) {
  if (!messages.error.empty()) return "libtiff: " + messages.error;
  return std::string("libtiff could not ") + what;
}

std::string systemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// ---- the output file ---------------------------------------------------------

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string randomTag() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string tag(8, 'x');
  for (char& c : tag) c = kChars[pick(engine)];
  return tag;
}

// A short hidden name of its own: the target's name may already be as long
// as the file system allows.
std::string temporaryName() { return ".fernhollow-" + randomTag() + ".part"; }

bool refusesUnnamedFiles(int error) {
  // EISDIR and EINVAL come from kernels or file systems that predate O_TMPFILE.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// An unnamed file is given its name through its /proc entry; without /proc
// it could not be named at all, so the named temporary file is used.
bool canNameUnnamedFiles() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// Why what has mode `mode` cannot be replaced by a file; empty when it can.
std::string refusalOfKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder has the target's name; it was left as it is";
  if (S_ISREG(mode) || S_ISLNK(mode)) return {};
  return "a pipe, socket or device has the target's name; it was left as it is";
}

int systemOpenUnnamed(int folder, mode_t mode) {
  return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

int systemRenameAt(int folder, const char* from, const char* to) {
  return ::renameat(folder, from, folder, to);
}

}  // namespace

// The file being written, created in the target's folder and given the
// target's name only when complete. Everything happens relative to the
// folder's descriptor, so only the target's own name has to fit a name's
// limit, however long the folder's path.
//
// Where the file system allows it the file has no name until then (O_TMPFILE):
// an interruption of any kind leaves nothing behind. Elsewhere it is a hidden
// name beside the target, removed on failure and on SIGINT, SIGTERM and
// SIGHUP (see PendingFile). New files are created with mode 0666 so that the
// process umask sets their permissions, as for any new file, without
// touching the process-wide umask from a worker thread.
class OutputFile {
 public:
  explicit OutputFile(FolderCalls calls) : calls_(std::move(calls)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
    pending_.disarm();
    if (folder_ >= 0) ::close(folder_);
  }

  // Creates the file in the folder of `target`, opened by its path.
  std::string create(const std::string& target) {
    name_ = nameOf(target);
    folderPath_ = folderOf(target);
    if (name_.empty() || name_ == "." || name_ == "..") return "the target " + target + " names no file";
    folder_ = ::open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0 || ::fstat(folder_, &folderAtCreate_) != 0) return cannotCreate(errno);
    return createFile();
  }

  // Creates the file in a folder the caller holds open: the folder is the
  // one the caller reached, whatever its path (of any length) leads to now.
  std::string createIn(const TargetInFolder& place) {
    name_ = place.name;
    folderPath_ = place.shownFolder;
    heldByCaller_ = true;
    if (name_.empty() || name_ == "." || name_ == ".." || name_.find('/') != std::string::npos)
      return "the target " + folderPath_ + "/" + name_ + " names no file";
    folder_ = ::fcntl(place.folder, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0 || ::fstat(folder_, &folderAtCreate_) != 0) return cannotCreate(errno);
    return createFile();
  }

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  // A path that opens the file being written, for reading it back.
  std::string readPath() const {
    if (temporary_.empty()) return "/proc/self/fd/" + std::to_string(fd_);
    return folderPath_ + "/" + temporary_;
  }

  // Whether the target's folder path still leads to the folder the file
  // was created in, with the owner and permissions it had then: otherwise
  // naming it now would not be what writing it now would do.
  bool folderUnchanged() const {
    if (heldByCaller_) return true;
    struct stat byPath {};
    return ::stat(folderPath_.c_str(), &byPath) == 0 && byPath.st_dev == folderAtCreate_.st_dev &&
           byPath.st_ino == folderAtCreate_.st_ino && byPath.st_mode == folderAtCreate_.st_mode &&
           byPath.st_uid == folderAtCreate_.st_uid && byPath.st_gid == folderAtCreate_.st_gid;
  }

  // Gives the finished file the target's name. An older file there is
  // replaced only once the new one is on disk, so that a crash right after
  // cannot leave an empty file where a good one stood (the older file may be
  // the source itself). A new name has nothing to lose and skips the wait.
  std::string commit() {
    if (auto error = checkFolderInPlace(); !error.empty()) return error;
    // A file written ahead of its naming gets the time it appears at, as
    // one written just now would. Failing that is no reason to lose it.
    ::futimens(fd_, nullptr);
    struct stat older {};
    bool replacing = ::fstatat(folder_, name_.c_str(), &older, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing) {
      if (auto error = takeOver(older); !error.empty()) return error;
    }
    if (temporary_.empty()) {
      if (!replacing) {
        if (linkUnnamed(name_) == 0) return closeLinked();
        if (errno != EEXIST) return systemError("cannot put the finished file in place", errno);
        // A file of that name appeared meanwhile.
        replacing = true;
        if (::fstatat(folder_, name_.c_str(), &older, AT_SYMLINK_NOFOLLOW) == 0) {
          if (auto error = takeOver(older); !error.empty()) return error;
        }
      }
      if (::fsync(fd_) != 0) return cannotFinish(errno);
      if (auto error = linkUnnamedAsTemporary(); !error.empty()) return error;
      if (auto error = closeFile(); !error.empty()) return error;
    } else {
      if (replacing && ::fsync(fd_) != 0) return cannotFinish(errno);
      if (auto error = closeFile(); !error.empty()) return error;
    }
    return rename();
  }

 private:
  // What stands at the target's name decides, as it is at the naming: a
  // folder, pipe, socket or device is not replaced; a file's access passes
  // to the new one, so that replacing a private file never exposes it. (A
  // link is replaced as a name, as before.)
  std::string takeOver(const struct stat& older) const {
    if (auto refusal = refusalOfKind(older.st_mode); !refusal.empty()) return refusal;
    if (!S_ISREG(older.st_mode)) return {};
    // The owner and group where this process may give them: all of it as
    // root, otherwise the group when the caller belongs to it. Not getting
    // them leaves the file the caller's, which exposes nothing.
    // (A cast to void does not quiet the fortified declaration's warning.)
    [[maybe_unused]] int owned = 0;
    if (::geteuid() == 0) {
      owned = ::fchown(fd_, older.st_uid, older.st_gid);
    } else if (older.st_gid != ::getegid()) {
      owned = ::fchown(fd_, static_cast<uid_t>(-1), older.st_gid);
    }
    if (::fchmod(fd_, older.st_mode & 0777) == 0) return {};
    // Some file systems keep no permissions and refuse to set them; only a
    // new file more open than the older one is a reason to stop.
    const int error = errno;
    struct stat now {};
    if (::fstat(fd_, &now) == 0 && (now.st_mode & ~older.st_mode & 0777) == 0) return {};
    return systemError("cannot give the new file the older file's permissions", error);
  }

  // The descriptor follows a folder that is moved; the target is named by
  // its path, so a folder moved or removed meanwhile fails the file rather
  // than receive it somewhere else.
  std::string checkFolderInPlace() const {
    if (heldByCaller_) return {};
    struct stat held {};
    struct stat byPath {};
    if (::fstat(folder_, &held) != 0) return cannotFinish(errno);
    if (::stat(folderPath_.c_str(), &byPath) != 0 || byPath.st_dev != held.st_dev ||
        byPath.st_ino != held.st_ino)
      return "the folder " + folderPath_ + " was moved or removed while the file was written";
    return {};
  }

  std::string createFile() {
    if (canNameUnnamedFiles()) {
      fd_ = calls_.openUnnamed(folder_, 0666);
      if (fd_ >= 0) return {};
      if (!refusesUnnamedFiles(errno)) return cannotCreate(errno);
    }
    return createNamed();
  }

  std::string cannotCreate(int error) const {
    return systemError("cannot create the temporary file in " + folderPath_, error);
  }
  static std::string cannotFinish(int error) {
    return systemError("cannot finish writing the file", error);
  }

  std::string createNamed() {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const std::string candidate = temporaryName();
      pending_.arm(folder_, candidate);
      const int fd = ::openat(folder_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        temporary_ = candidate;
        return {};
      }
      pending_.disarm();
      if (errno != EEXIST) return cannotCreate(errno);
    }
    return "cannot find a free temporary file name in " + folderPath_;
  }

  int linkUnnamed(const std::string& name) const {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW);
  }

  // An older file can only be replaced by a rename, and a rename needs a
  // name to start from: the finished file gets a temporary one for the
  // moment between the two calls.
  std::string linkUnnamedAsTemporary() {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const std::string candidate = temporaryName();
      pending_.arm(folder_, candidate);
      if (linkUnnamed(candidate) == 0) {
        temporary_ = candidate;
        return {};
      }
      pending_.disarm();
      if (errno != EEXIST) return systemError("cannot put the finished file in place", errno);
    }
    return "cannot find a free temporary file name in " + folderPath_;
  }

  // Closing reports errors some file systems only give at close time.
  std::string closeFile() {
    if (::close(std::exchange(fd_, -1)) != 0) return cannotFinish(errno);
    return {};
  }

  // The unnamed file already has the target's name: a late error takes the
  // name away again, as long as it is still this file's.
  std::string closeLinked() {
    struct stat linked {};
    const bool known = ::fstat(fd_, &linked) == 0;
    std::string error = closeFile();
    struct stat named {};
    if (!error.empty() && known &&
        ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == linked.st_dev && named.st_ino == linked.st_ino)
      ::unlinkat(folder_, name_.c_str(), 0);
    return error;
  }

  std::string rename() {
    if (calls_.renameAt(folder_, temporary_.c_str(), name_.c_str()) == 0) return renamed();
    const int refusal = errno;
    if (!refusedOverReadOnlyFile(refusal))
      return systemError("cannot put the finished file in place", refusal);
    // A share with the semantics of another system refuses to rename over a
    // read-only file, though it would delete one. Only then the older file is
    // removed, now that the new one is complete on disk, and the rename tried
    // again.
    if (!removeOlder()) return systemError("cannot put the finished file in place", refusal);
    if (calls_.renameAt(folder_, temporary_.c_str(), name_.c_str()) == 0) return renamed();
    const int error = errno;
    // The older file is gone: the new one keeps its temporary name rather
    // than go as well.
    const std::string kept = folderPath_ + "/" + temporary_;
    temporary_.clear();
    pending_.disarm();
    return systemError("the older file was removed, but the new one could not take its name and was kept as " + kept,
                       error);
  }

  std::string renamed() {
    temporary_.clear();
    pending_.disarm();
    return {};
  }

  bool refusedOverReadOnlyFile(int error) const {
    if (error != EACCES && error != EPERM) return false;
    struct stat older {};
    return ::fstatat(folder_, name_.c_str(), &older, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(older.st_mode) && (older.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  }

  // As the platform's file removal does: a plain delete, and where that is
  // refused, a delete once the file may be written.
  bool removeOlder() const {
    if (::unlinkat(folder_, name_.c_str(), 0) == 0) return true;
    struct stat older {};
    if (::fstatat(folder_, name_.c_str(), &older, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (::fchmodat(folder_, name_.c_str(), older.st_mode | S_IWUSR, 0) != 0) return false;
    if (::unlinkat(folder_, name_.c_str(), 0) == 0) return true;
    // Best effort: the older file gets its mode back; the removal has failed either way.
    [[maybe_unused]] const int restored = ::fchmodat(folder_, name_.c_str(), older.st_mode, 0);
    return false;
  }

  const FolderCalls calls_;  // a copy: a file may wait for its name after the write returns
  std::string folderPath_;
  std::string name_;
  int folder_ = -1;
  bool heldByCaller_ = false;  // the folder came as a descriptor, not by its path
  struct stat folderAtCreate_ {};
  int fd_ = -1;
  std::string temporary_;  // our name in the folder while there is one
  PendingFile pending_;
};

namespace {

// ---- writing ---------------------------------------------------------------

template <typename... Args>
bool setField(TIFF* tif, std::uint32_t tag, Args... args) {
  return TIFFSetField(tif, tag, args...) == 1;
}

std::string writeTags(TIFF* tif, const TiffPlan& plan, const PictureInfo& info,
                      const LibtiffMessages& messages) {
  bool ok = true;
  // Image structure.
  ok = ok && setField(tif, TIFFTAG_IMAGEWIDTH, info.width);
  ok = ok && setField(tif, TIFFTAG_IMAGELENGTH, info.height);
  ok = ok && setField(tif, TIFFTAG_BITSPERSAMPLE, plan.bitsPerSample);
  ok = ok && setField(tif, TIFFTAG_SAMPLESPERPIXEL, plan.samplesPerPixel);
  ok = ok && setField(tif, TIFFTAG_PHOTOMETRIC, plan.photometric);
  ok = ok && setField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  ok = ok && setField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (plan.unassociatedAlpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    ok = ok && setField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t{1}, extra);
  }
  // Storage: the predictor only where samples are whole bytes, and never on
  // indexes, where differences between neighbours mean nothing.
  ok = ok && setField(tif, TIFFTAG_COMPRESSION, plan.compression);
  if (plan.predictor) ok = ok && setField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  ok = ok && setField(tif, TIFFTAG_ROWSPERSTRIP, plan.rowsPerStrip);
  // Colour.
  if (!plan.red.empty())
    ok = ok && setField(tif, TIFFTAG_COLORMAP, plan.red.data(), plan.green.data(), plan.blue.data());
  if (!info.iccProfile.empty()) {
    ok = ok && setField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(info.iccProfile.size()),
                        info.iccProfile.data());
  }
  // Resolution, already cleaned.
  ok = ok && setField(tif, TIFFTAG_XRESOLUTION, plan.xDpi);
  ok = ok && setField(tif, TIFFTAG_YRESOLUTION, plan.yDpi);
  ok = ok && setField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (!ok) return libtiffFailure(messages, "set the file's tags");
  return {};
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
std::string readStrip(Picture& picture, const TiffPlan& plan, std::uint32_t i, StripSlot& slot) {
  slot.strip = picture.prefersBottomUp() ? plan.stripCount - 1 - i : i;
  const std::uint32_t firstRow = slot.strip * plan.rowsPerStrip;
  slot.rows = std::min(plan.rowsPerStrip, picture.info().height - firstRow);
  slot.source.resize(plan.sourceRowBytes * plan.rowsPerStrip);
  if (plan.expandIndex1) slot.expanded.resize(plan.fileRowBytes * plan.rowsPerStrip);
  std::string error;
  if (!picture.readRows(firstRow, slot.rows,
                        std::span(slot.source.data(), plan.sourceRowBytes * slot.rows), error))
    return "cannot read the picture: " + error;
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
std::string writeLzwStrips(TIFF* tif, Picture& picture, const TiffPlan& plan, TaskPool& pool,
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

  auto writeOldest = [&]() -> std::string {
    StripSlot& slot = *inFlight.front();
    if (slot.task) {
      pool.waitHelping(slot.task);
      const TaskPool::Handle task = std::exchange(slot.task, nullptr);
      TaskPool::rethrow(task);
    }
    clearErrno();
    if (TIFFWriteRawStrip(tif, slot.strip, slot.compressed.data(),
                          static_cast<tmsize_t>(slot.compressed.size())) < 0)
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
  auto takePlace = [&]() -> std::string {
    while (!pool.tryTakePlace()) {
      if (placesHeld == 0) {
        pool.takePlaceHelping();
        break;
      }
      if (auto error = writeOldest(); !error.empty()) return error;
    }
    ++placesHeld;
    return {};
  };

  for (std::uint32_t i = 0; i < plan.stripCount; ++i) {
    if (inFlight.size() == ring) {
      if (auto error = writeOldest(); !error.empty()) return error;
    }
    if (parallel) {
      if (auto error = takePlace(); !error.empty()) return error;
    }
    StripSlot& slot = *freeSlots.back();
    freeSlots.pop_back();
    inFlight.push_back(&slot);
    if (auto error = readStrip(picture, plan, i, slot); !error.empty()) return error;
    if (parallel) {
      slot.task = pool.post(TaskPool::Lane::Part, [&plan, &layout, &slot] { compressStrip(plan, layout, slot); });
    } else {
      compressStrip(plan, layout, slot);
    }
  }
  while (!inFlight.empty()) {
    if (auto error = writeOldest(); !error.empty()) return error;
  }
  return {};
}

// The other compressions go through libtiff's own codecs, one strip after
// another on this thread.
std::string writeEncodedStrips(TIFF* tif, Picture& picture, const TiffPlan& plan,
                               const LibtiffMessages& messages) {
  StripSlot slot;
  for (std::uint32_t i = 0; i < plan.stripCount; ++i) {
    if (auto error = readStrip(picture, plan, i, slot); !error.empty()) return error;
    // libtiff may apply the predictor in place: the rows are not used again.
    const std::span<std::uint8_t> rows = storedRows(plan, slot);
    clearErrno();
    if (TIFFWriteEncodedStrip(tif, slot.strip, rows.data(), static_cast<tmsize_t>(rows.size())) < 0)
      return libtiffFailure(messages, "write the pixels");
  }
  return {};
}

std::string writeStrips(TIFF* tif, Picture& picture, const TiffPlan& plan, TaskPool& pool,
                        const LibtiffMessages& messages) {
  if (plan.compression == COMPRESSION_LZW) return writeLzwStrips(tif, picture, plan, pool, messages);
  return writeEncodedStrips(tif, picture, plan, messages);
}

// Marks one page of several, so that readers offer them as pages.
std::string writePageTags(TIFF* tif, std::size_t index, std::size_t count,
                          const LibtiffMessages& messages) {
  const bool ok = setField(tif, TIFFTAG_SUBFILETYPE, std::uint32_t{FILETYPE_PAGE}) &&
                  setField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(index),
                           static_cast<std::uint16_t>(count));
  if (!ok) return libtiffFailure(messages, "set the page's tags");
  return {};
}

// Writes the whole file through a duplicate of `fd`, which libtiff closes.
std::string writeTiff(int fd, const std::string& name, std::span<Picture* const> pages,
                      const std::vector<TiffPlan>& plans, TaskPool& pool) {
  LibtiffMessages messages;  // outlives the handle that reports into it
  std::unique_ptr<TIFFOpenOptions, OpenOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return "not enough memory to start libtiff";
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, nullptr);

  const int libtiffFd = ::dup(fd);
  if (libtiffFd < 0) return systemError("cannot open the temporary file", errno);
  clearErrno();
  TiffHandle tif(TIFFFdOpenExt(libtiffFd, name.c_str(), needsBigTiff(plans) ? "w8" : "w", options.get()));
  if (!tif) {
    ::close(libtiffFd);
    return libtiffFailure(messages, "start the file");
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Picture& picture = *pages[i];
    clearErrno();
    if (auto error = writeTags(tif.get(), plans[i], picture.info(), messages); !error.empty())
      return error;
    if (pages.size() > 1) {
      if (auto error = writePageTags(tif.get(), i, pages.size(), messages); !error.empty())
        return error;
    }
    if (auto error = writeStrips(tif.get(), picture, plans[i], pool, messages); !error.empty())
      return error;
    clearErrno();
    if (!TIFFWriteDirectory(tif.get())) return libtiffFailure(messages, "write the file's directory");
  }
  clearErrno();
  if (!TIFFFlush(tif.get())) return libtiffFailure(messages, "finish the file");
  clearErrno();
  tif.reset();
  if (!messages.error.empty()) return libtiffFailure(messages, "finish the file");
  return {};
}

}  // namespace

std::string refusedTargetKind(const std::string& targetPath) {
  struct stat status {};
  if (::lstat(targetPath.c_str(), &status) != 0) return {};
  return refusalOfKind(status.st_mode);
}

std::string refusedTargetKindIn(int folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return refusalOfKind(status.st_mode);
}

bool tiffEncoderAvailable() { return TIFFIsCODECConfigured(COMPRESSION_LZW) == 1; }

FolderCalls systemFolderCalls() { return {systemOpenUnnamed, systemRenameAt}; }

bool tiffCompressionAvailable(TiffCompression compression) {
  return TIFFIsCODECConfigured(libtiffCompression(compression)) == 1;
}

namespace {

// Writes and checks the file, up to its naming. `create` makes the empty
// file in its folder.
UnnamedTiffResult writeUnnamed(std::span<Picture* const> pages,
                               const std::function<std::string(OutputFile&)>& create,
                               const TiffWriteOptions& options, const FolderCalls& calls, TaskPool& pool) {
  auto fail = [](std::string message) { return UnnamedTiffResult{{false, std::move(message)}, nullptr}; };
  try {
    if (pages.empty()) return fail("there are no pages to write");
    if (pages.size() > std::numeric_limits<std::uint16_t>::max())
      return fail("a TIFF file cannot number more than 65535 pages");
    std::vector<TiffPlan> plans(pages.size());
    TiffWriteResult done{true, {}};
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (auto error = makePlan(pages[i]->info(), options.compression, plans[i]); !error.empty())
        return fail(pages.size() > 1 ? "page " + std::to_string(i + 1) + ": " + error : error);
      if (plans[i].notBilevel) ++done.pagesNotBilevel;
    }
    auto output = std::make_unique<OutputFile>(calls);
    if (auto error = create(*output); !error.empty()) return fail(error);
    if (auto error = writeTiff(output->fd(), output->name(), pages, plans, pool); !error.empty())
      return fail(error);
    for (std::size_t i = 0; options.verify && i < pages.size(); ++i) {
      const ReadbackResult check =
          compareTiffWithPicture(output->readPath(), *pages[i], static_cast<std::uint16_t>(i));
      if (check.outcome != ReadbackResult::Outcome::Same) {
        return fail("the file read back differs from the picture" +
                    (pages.size() > 1 ? " on page " + std::to_string(i + 1) : std::string()) +
                    ": " + check.message);
      }
    }
    return {std::move(done), std::make_unique<UnnamedTiffFile>(std::move(output))};
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to write the file");
  }
}

std::function<std::string(OutputFile&)> createAt(const std::string& targetPath) {
  return [&targetPath](OutputFile& output) { return output.create(targetPath); };
}

TiffWriteResult nameWritten(UnnamedTiffResult written) {
  if (!written.result.ok) return std::move(written.result);
  if (auto error = written.file->nameIt(); !error.empty()) return {false, std::move(error)};
  return std::move(written.result);
}

}  // namespace

UnnamedTiffFile::UnnamedTiffFile(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}
UnnamedTiffFile::~UnnamedTiffFile() = default;

bool UnnamedTiffFile::folderUnchanged() const { return file_ && file_->folderUnchanged(); }

std::string UnnamedTiffFile::nameIt() {
  if (!file_) return "the file was already given its name";
  std::string error;
  try {
    error = file_->commit();
  } catch (const std::bad_alloc&) {
    error = "not enough memory to name the file";
  }
  file_.reset();  // a failed naming leaves nothing behind either
  return error;
}

UnnamedTiffResult writeUnnamedTiffFile(Picture& picture, const std::string& targetPath, TaskPool& pool,
                                       const TiffWriteOptions& options, const FolderCalls& calls) {
  Picture* const pages[] = {&picture};
  return writeUnnamed(pages, createAt(targetPath), options, calls, pool);
}

TiffWriteResult writeTiffFile(Picture& picture, const std::string& targetPath, TaskPool& pool,
                              const TiffWriteOptions& options, const FolderCalls& calls) {
  Picture* const pages[] = {&picture};
  return writeTiffPages(pages, targetPath, pool, options, calls);
}

TiffWriteResult writeTiffPages(std::span<Picture* const> pages, const std::string& targetPath, TaskPool& pool,
                               const TiffWriteOptions& options, const FolderCalls& calls) {
  return nameWritten(writeUnnamed(pages, createAt(targetPath), options, calls, pool));
}

TiffWriteResult writeTiffFileIn(Picture& picture, const TargetInFolder& place, TaskPool& pool,
                                const TiffWriteOptions& options, const FolderCalls& calls) {
  Picture* const pages[] = {&picture};
  return nameWritten(writeUnnamed(
      pages, [&place](OutputFile& output) { return output.createIn(place); }, options, calls, pool));
}

}  // namespace imaging
