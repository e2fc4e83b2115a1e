// Reads the first bytes of files as they arrive: untrusted input, every
// field checked before it is used.
#include "cli/watch_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "base/fd.h"
#include "base/path.h"

namespace cli {
namespace {

// The BMP file header, then the first fields of the info header: enough to
// know the size of the pixel data.
constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kHeadersRead = kFileHeader + 40;
constexpr std::uint32_t kCoreHeader = 12;  // BITMAPCOREHEADER: 16-bit width and height
constexpr std::uint32_t kBiRgb = 0;        // uncompressed
constexpr std::uint32_t kBiBitfields = 3;  // uncompressed, with channel masks
constexpr std::uint32_t kBiAlphaBitfields = 6;

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The rows of uncompressed pixels, each padded to four bytes.
std::optional<std::uint64_t> rowBytes(std::uint64_t width, std::uint64_t height, std::uint16_t bits) {
  if (bits == 0 || bits > 64) return std::nullopt;
  return (width * bits + 31) / 32 * 4 * height;
}

bool before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

std::optional<std::uint64_t> declaredBmpSize(int fd) {
  unsigned char h[kHeadersRead] = {};
  ssize_t got = 0;
  while ((got = ::pread(fd, h, sizeof h, 0)) < 0 && errno == EINTR) {
  }
  if (got < 2 || h[0] != 'B' || h[1] != 'M') return std::nullopt;
  // Headers still arriving: the file is at least as long as they are.
  const std::uint64_t bfSize = got >= 6 ? le32(h + 2) : 0;
  if (got < static_cast<ssize_t>(kFileHeader + 4)) return std::max<std::uint64_t>(bfSize, kFileHeader + 4);
  const std::uint64_t bfOffBits = le32(h + 10);
  const std::uint32_t infoSize = le32(h + 14);
  const bool core = infoSize == kCoreHeader;
  const std::size_t fieldsEnd = kFileHeader + (core ? kCoreHeader : 36);
  if (got < static_cast<ssize_t>(fieldsEnd)) return std::max<std::uint64_t>(bfSize, fieldsEnd);
  std::optional<std::uint64_t> pixels;
  if (core) {
    pixels = rowBytes(le16(h + 18), le16(h + 20), le16(h + 24));
  } else if (infoSize >= 40) {
    const std::int64_t width = static_cast<std::int32_t>(le32(h + 18));
    const std::int64_t height = static_cast<std::int32_t>(le32(h + 22));
    const std::uint16_t bits = le16(h + 28);
    const std::uint32_t compression = le32(h + 30), sizeImage = le32(h + 34);
    const bool plain = compression == kBiRgb || compression == kBiBitfields || compression == kBiAlphaBitfields;
    if (plain && width > 0)
      pixels =
          rowBytes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height < 0 ? -height : height), bits);
    else if (!plain && sizeImage != 0)
      pixels = sizeImage;
  }
  // A header too odd to say how long its pixels are is left for the
  // decoder to judge: the file size its first header gives stands.
  return pixels ? bfOffBits + *pixels : bfSize;
}

bool FileVersion::operator==(const FileVersion& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

FileVersion versionOf(const struct stat& info) { return {info.st_dev, info.st_ino, info.st_size, info.st_mtim}; }

WatchState::WatchState(Clock::duration settle, std::string marker) : settle_(settle), marker_(std::move(marker)) {}

void WatchState::touch(const std::string& path, Clock::time_point now) {
  Entry& entry = entries_[path];
  if (!entry.due || *entry.due > now) entry.due = now;
}

void WatchState::forget(const std::string& path) { entries_.erase(path); }

void WatchState::forgetBelow(const std::string& folder) {
  const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
  std::erase_if(entries_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

std::vector<std::string> WatchState::knownBelow(const std::string& folder) const {
  const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
  std::vector<std::string> known;
  for (const auto& [path, entry] : entries_)
    if (path.starts_with(prefix)) known.push_back(path);
  return known;
}

std::vector<std::string> WatchState::due(Clock::time_point now) const {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : entries_)
    if (entry.due && *entry.due <= now) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::optional<WatchState::Clock::time_point> WatchState::nextDue() const {
  std::optional<Clock::time_point> next;
  for (const auto& [path, entry] : entries_)
    if (entry.due && (!next || *entry.due < *next)) next = entry.due;
  return next;
}

void WatchState::handled(const std::string& path, const FileVersion& version) {
  const auto it = entries_.find(path);
  if (it == entries_.end()) return;
  it->second.handled = version;
  it->second.due.reset();
}

void WatchState::retryLater(const std::string& path, Clock::time_point now, Clock::duration delay) {
  const auto it = entries_.find(path);
  if (it != entries_.end()) it->second.due = now + delay;
}

WatchState::Seen WatchState::look(const std::string& path, Clock::time_point now) {
  Seen seen;
  struct stat info {};
  if (base::statAnyLength(base::Path(path), info, true) != 0 || !S_ISREG(info.st_mode)) {
    forget(path);
    return seen;
  }
  const bool known = entries_.contains(path) && entries_[path].seen.size >= 0;
  Entry& entry = entries_[path];
  seen.version = versionOf(info);
  entry.due.reset();
  if (entry.handled && *entry.handled == seen.version) {
    seen.look = Look::kHandled;
    return seen;
  }
  if (!(entry.seen == seen.version)) {
    entry.seen = seen.version;
    entry.unchangedSince = now;
    if (!known) {
      // Already unchanged this long by its own clock (moved in whole,
      // there before the watcher started): no need to wait again.
      struct timespec wall {};
      ::clock_gettime(CLOCK_REALTIME, &wall);
      struct timespec settledAt = info.st_mtim;
      const auto settleSeconds = std::chrono::duration_cast<std::chrono::nanoseconds>(settle_).count();
      settledAt.tv_sec += static_cast<time_t>(settleSeconds / 1'000'000'000);
      settledAt.tv_nsec += static_cast<long>(settleSeconds % 1'000'000'000);
      if (settledAt.tv_nsec >= 1'000'000'000) {
        settledAt.tv_nsec -= 1'000'000'000;
        ++settledAt.tv_sec;
      }
      if (before(settledAt, wall)) entry.unchangedSince = now - settle_;
    }
  }
  if (now - entry.unchangedSince < settle_) {
    entry.due = entry.unchangedSince + settle_;
    seen.look = Look::kSettling;
    return seen;
  }
  if (!marker_.empty()) {
    struct stat markerInfo {};
    if (base::statAnyLength(base::Path(path + marker_), markerInfo, true) != 0) {
      seen.look = Look::kNoMarker;
      return seen;
    }
  }
  const base::UniqueFd file = base::openAnyLength(base::Path(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const std::optional<std::uint64_t> declared = file ? declaredBmpSize(file.get()) : std::nullopt;
  // A file that cannot be opened, or whose first bytes are no BMP header,
  // is not waited for: the conversion says why it fails.
  if (file && declared && *declared > static_cast<std::uint64_t>(info.st_size)) {
    seen.look = Look::kShort;
    seen.firstTimeShort = !entry.shortSaid;
    entry.shortSaid = true;
    return seen;
  }
  if (file && !declared && info.st_size < 2) {
    seen.look = Look::kShort;  // not yet a byte to tell what it is
    seen.firstTimeShort = !entry.shortSaid;
    entry.shortSaid = true;
    return seen;
  }
  seen.look = Look::kReady;
  return seen;
}

}  // namespace cli
