#pragma once
// What a hot folder knows of the files in the folders it watches: when each
// last changed, whether it is complete, and which version of it was already
// handled. Only files still in the watched folders are known, so the state
// grows with what is there, not with what has passed through.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace cli {

// The bytes a BMP file holds when complete, as its headers declare them:
// the pixel data's offset plus its rows (or its stated image size when
// compressed), else the file size its first header gives. None when the
// file is too short to tell, or is no BMP file at all.
std::optional<std::uint64_t> declaredBmpSize(int fd);

// A version of a file: another inode, size or modification time is another
// version, to be converted anew.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec modified {};
  bool operator==(const FileVersion& other) const;
};
FileVersion versionOf(const struct stat& info);

class WatchState {
 public:
  using Clock = std::chrono::steady_clock;

  // `settle`: how long a file must stay unchanged to be taken; `marker`: a
  // suffix whose file must stand beside a source before it is taken.
  WatchState(Clock::duration settle, std::string marker);

  // What a look at a file found.
  enum class Look {
    kGone,      // no longer a regular file there: forgotten
    kSettling,  // changed lately; looked at again when it has settled
    kNoMarker,  // waits for its marker file
    kShort,     // settled, yet shorter than its header declares
    kReady,     // complete and settled: to convert
    kHandled,   // this version was handled already
  };
  struct Seen {
    Look look = Look::kGone;
    FileVersion version;
    bool firstTimeShort = false;  // kShort, and not said before
  };

  // `path` may have changed (an event named it, or a scan found it): it is
  // looked at when next due.
  void touch(const std::string& path, Clock::time_point now);
  void forget(const std::string& path);
  // Forgets every file in `folder` and below it.
  void forgetBelow(const std::string& folder);
  // The files due to be looked at, sorted by path.
  std::vector<std::string> due(Clock::time_point now) const;
  // When the next file falls due; none when no file waits on time.
  std::optional<Clock::time_point> nextDue() const;
  // Looks at `path` on disk now. A file seen for the first time whose
  // modification time is already `settle` old counts as settled.
  Seen look(const std::string& path, Clock::time_point now);
  // `version` of `path` was converted, skipped or failed: not taken again
  // until it changes.
  void handled(const std::string& path, const FileVersion& version);
  // `path` could not be taken now (another watcher holds it): again after
  // `delay`.
  void retryLater(const std::string& path, Clock::time_point now, Clock::duration delay);

  std::size_t size() const { return entries_.size(); }
  // Every file known below `folder` (for a scan to find those that went).
  std::vector<std::string> knownBelow(const std::string& folder) const;

 private:
  struct Entry {
    FileVersion seen;
    Clock::time_point unchangedSince{};
    std::optional<FileVersion> handled;
    std::optional<Clock::time_point> due;  // none: only an event or a scan brings it back
    bool shortSaid = false;
  };

  Clock::duration settle_;
  std::string marker_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace cli
