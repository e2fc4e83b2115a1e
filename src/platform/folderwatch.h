#pragma once
// What a hot folder needs of the system: change notification on folders
// (inotify), the signals that stop or rotate a long run read as data
// (signalfd), the kind of file system a folder lies on, and an advisory lock
// that lets two watchers of one folder share its files.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/fd.h"
#include "base/failure.h"
#include "base/path.h"

namespace platform {

struct FolderEvent {
  enum class Kind : std::uint8_t {
    kWritten,        // a file opened for writing was closed
    kArrived,        // a file was moved in
    kLeft,           // a file was deleted or moved out
    kFolderArrived,  // a folder was made or moved in
    kFolderLeft,     // a folder was deleted or moved out
    kMissed,         // the system dropped events: look at everything again
  };
  Kind kind = Kind::kWritten;
  base::Path path;  // the watched folder joined with the name
};

// Change notification on folders, and the signals SIGINT, SIGTERM and
// SIGHUP as events. Those signals are blocked in the calling thread (and in
// every thread it starts afterwards) while the object lives, so they wait
// for the watcher to read them instead of ending the process midway; the
// former mask is restored when it goes.
class FolderWatch {
 public:
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Why the watch cannot run at all (signals cannot be read); empty when it
  // can.
  base::Problem problem() const { return problem_; }
  // False when change notification cannot be had (no inotify instance is
  // left): folders can then only be scanned.
  bool notifying() const { return static_cast<bool>(inotify_); }

  // Watches `folder` for files written, moved in or out, and folders made.
  base::Problem watch(const base::Path& folder);
  // Stops watching `folder` and every folder below it.
  void forgetBelow(const base::Path& folder);
  bool watching(const base::Path& folder) const;

  struct Woken {
    std::vector<FolderEvent> events;
    std::vector<int> signalsCaught;  // in the order they came
    bool stopRequested = false;
  };
  // Waits until something happens, `timeout` has passed (none: for ever),
  // or `stopFd` (when not -1) becomes readable. Uses no processor while
  // waiting.
  Woken wait(std::optional<std::chrono::milliseconds> timeout, int stopFd);

 private:
  void readEvents(Woken& woken);

  base::Problem problem_;
  base::UniqueFd inotify_, signals_;
  std::unordered_map<int, std::string> folders_;  // watch descriptor → folder
  std::unordered_map<std::string, int> byFolder_;
  sigset_t savedMask_{};  // before the signals were blocked
};

// The name of the file system `folder` lies on when change notification
// cannot see what other machines or processes outside the kernel do there
// (NFS, SMB/CIFS, FUSE and the like); empty for a local one.
std::string unwatchedFileSystemOf(const base::Path& folder);

// An exclusive advisory lock (flock) on the open file `fd`, taken without
// waiting: false when another holder has it.
bool tryLockExclusive(int fd);

// True when standard error is a stream into the system journal (the
// JOURNAL_STREAM the service manager sets names its device and inode).
bool standardErrorIsJournal();

}  // namespace platform
