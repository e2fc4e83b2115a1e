#pragma once
// The life of one output file, from its creation in the target's folder to
// its name: a file that nobody sees until it is complete, that replaces an
// older file only once it is on disk, and that leaves nothing behind when
// anything fails or the process is interrupted.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "base/failure.h"
#include "base/path.h"
#include "output/pending_files.h"

namespace imaging {

// Where an output goes: a target path, whose folder is opened by its path
// (and found there again when the file is named), or a name in a folder the
// caller holds open, reached by descriptors, so that its path may be of any
// length or be reached without following links.
struct OutputPlace {
  static OutputPlace at(const base::Path& target) { return {target, -1, {}}; }
  static OutputPlace in(int folder, const std::string& name) { return {{}, folder, name}; }

  base::Path target;  // by path; empty for a place in an open folder
  int folder = -1;    // borrowed for the call; the file keeps a duplicate
  std::string name;   // a plain name in `folder`
};

// Why no file can be written at `target` because of what stands there now:
// a folder, pipe, socket or device. Nothing when nothing is there, or a file
// or link, which a new file replaces. (The naming checks again.)
base::Problem refusedTargetKind(const base::Path& target);
// As refusedTargetKind, for `name` in the open `folder`.
base::Problem refusedTargetKindIn(int folder, const std::string& name);

// The calls on the target's folder that some file systems refuse, made
// through this table so that tests can act as such a file system. Both work
// relative to the folder's descriptor and set errno as the system does.
struct FolderCalls {
  // Opens a new unnamed file for reading and writing (O_TMPFILE).
  std::function<int(int folder, mode_t mode)> openUnnamed;
  std::function<int(int folder, const char* from, const char* to)> renameAt;
};
FolderCalls systemFolderCalls();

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
//
// Failures say what went wrong and never name a path: the caller, who knows
// the file, names it.
class OutputFile {
 public:
  explicit OutputFile(FolderCalls calls);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates the file in the place's folder.
  base::Problem create(const OutputPlace& place);

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // The folder the file is written in, open; -1 before create().
  int folder() const { return folder_; }

  // A path that opens the file being written, for reading it back.
  std::string readPath() const;

  // Whether the target's folder path still leads to the folder the file
  // was created in, with the owner and permissions it had then: otherwise
  // naming it now would not be what writing it now would do.
  bool folderUnchanged() const;

  // The access and modification times the file gets at its naming, instead
  // of the time of its naming.
  void keepTimes(const struct timespec& accessed, const struct timespec& modified) {
    times_[0] = accessed;
    times_[1] = modified;
    keepTimes_ = true;
  }

  // Gives the finished file the target's name. An older file there is
  // replaced only once the new one is on disk, so that a crash right after
  // cannot leave an empty file where a good one stood (the older file may be
  // the source itself). A new name has nothing to lose and skips the wait.
  // With `taken`, a name already taken is never replaced: the file goes,
  // *taken is set, and the failure says so.
  base::Problem commit(bool* taken = nullptr);

 private:
  base::Problem commitUnlessTaken(bool& taken);
  base::Problem takeOver(const struct stat& older) const;
  base::Problem takeOverAccessList(const struct stat& older) const;
  ssize_t olderAttribute(const struct stat& older, const char* attribute, void* value, std::size_t size) const;
  base::Problem checkFolderInPlace() const;
  base::Problem createFile();
  base::Problem createNamed();
  int linkUnnamed(const std::string& name) const;
  base::Problem linkUnnamedAsTemporary();
  base::Problem closeFile();
  base::Problem closeLinked();
  base::Problem rename();
  void renamed();
  bool refusedOverReadOnlyFile(int error) const;
  bool removeOlder() const;

  const FolderCalls calls_;  // a copy: a file may wait for its name after the write returns
  base::Path folderPath_;    // empty when the caller holds the folder open
  std::string name_;
  int folder_ = -1;
  struct stat folderAtCreate_ {};
  int fd_ = -1;
  struct timespec times_[2]{};
  bool keepTimes_ = false;
  std::string temporary_;  // our name in the folder while there is one
  PendingFile pending_;
};

}  // namespace imaging
