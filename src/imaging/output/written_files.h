#pragma once
// The files a batch has named, by file system, made durable together when
// the batch ends. A new file is not flushed on its own (an older file being
// replaced is: see OutputFile::commit); one syncfs per file system at the end
// costs about what a single file's fsync does, and it reports the write-back
// errors of every file on it. Until it has returned, a batch may not say
// that it is done: users delete their sources on that word.
//
// A file system is known by the folder the file was named in, held open:
// never by a path, which may lead elsewhere by the time of the flush.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "base/failure.h"
#include "base/path.h"

namespace imaging {

class WrittenFiles {
 public:
  // The system's syncfs(2), or a stand-in with its contract: 0, or -1 with
  // errno set.
  using SyncCall = std::function<int(int fd)>;
  static SyncCall systemSync();

  explicit WrittenFiles(SyncCall sync = systemSync());
  ~WrittenFiles();
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;

  // Notes that `path` was just given its name in the open `folder` (the
  // caller keeps it; a duplicate is kept when its file system is new). Any
  // thread may call it.
  void note(int folder, const base::Path& path);
  // The same for a caller that keeps track of its own files (a batch of
  // millions): only the file system is kept, and a failure names it by
  // device instead of listing paths.
  void noteFolder(int folder);

  // Files whose data may not be on disk, and why.
  struct Unsafe {
    std::vector<base::Path> paths;  // in the order they were noted
    base::Failure failure;
    // The file system, for files noted by noteFolder; 0: a folder that
    // could not be examined, on a file system unknown.
    std::uint64_t device = 0;
  };
  // Syncs every file system noted since the last call, once each, and
  // forgets them. Empty when everything noted is on disk.
  std::vector<Unsafe> syncAll();

 private:
  struct FileSystem {
    int folder = -1;  // a folder on it, open for syncfs
    std::vector<base::Path> paths;
  };

  // Adds `path` on the file system of the open `folder`; takes the
  // descriptor, closing it when its file system is known already.
  void add(int folder, const base::Path* path);

  SyncCall sync_;
  std::mutex mutex_;
  std::map<std::uint64_t, FileSystem> fileSystems_;
  std::vector<base::Path> unreachable_;  // paths whose folder could not be examined
  bool unreachableFolder_ = false;       // a folder noted without a path among them
  base::Failure unreachableFailure_;
};

}  // namespace imaging
