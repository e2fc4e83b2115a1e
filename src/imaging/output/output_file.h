#pragma once
// The life of one output file, from its creation in the target's folder to
// its name: a file that nobody sees until it is complete, that replaces an
// older file only once it is on disk, and that leaves nothing behind when
// anything fails or the process is interrupted.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "output/pending_files.h"

namespace imaging {

// Why no file can be written at `targetPath` because of what stands there
// now: a folder, pipe, socket or device. Empty when nothing is there, or a
// file or link, which a new file replaces. (The naming checks again.)
std::string refusedTargetKind(const std::string& targetPath);

// A target whose folder the caller holds open: reached by descriptors, so
// its path may be of any length, or reached without following links.
struct TargetInFolder {
  int folder = -1;          // borrowed for the call; the writer keeps a duplicate
  std::string name;         // a plain name in that folder
  std::string shownFolder;  // how messages name the folder
};
// As refusedTargetKind, for `name` in `folder`.
std::string refusedTargetKindIn(int folder, const std::string& name);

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
class OutputFile {
 public:
  explicit OutputFile(FolderCalls calls);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates the file in the folder of `target`, opened by its path. Empty
  // on success, the reason otherwise (as for every call below).
  std::string create(const std::string& target);

  // Creates the file in a folder the caller holds open: the folder is the
  // one the caller reached, whatever its path (of any length) leads to now.
  std::string createIn(const TargetInFolder& place);

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  // A path that opens the file being written, for reading it back.
  std::string readPath() const;

  // Whether the target's folder path still leads to the folder the file
  // was created in, with the owner and permissions it had then: otherwise
  // naming it now would not be what writing it now would do.
  bool folderUnchanged() const;

  // Gives the finished file the target's name. An older file there is
  // replaced only once the new one is on disk, so that a crash right after
  // cannot leave an empty file where a good one stood (the older file may be
  // the source itself). A new name has nothing to lose and skips the wait.
  // With `taken`, a name already taken is never replaced: the file goes,
  // *taken is set, and the reason says so.
  std::string commit(bool* taken = nullptr);

 private:
  std::string commitUnlessTaken(bool& taken);
  std::string takeOver(const struct stat& older) const;
  std::string checkFolderInPlace() const;
  std::string createFile();
  std::string cannotCreate(int error) const;
  static std::string cannotFinish(int error);
  std::string createNamed();
  int linkUnnamed(const std::string& name) const;
  std::string linkUnnamedAsTemporary();
  std::string closeFile();
  std::string closeLinked();
  std::string rename();
  std::string renamed();
  bool refusedOverReadOnlyFile(int error) const;
  bool removeOlder() const;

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

}  // namespace imaging
