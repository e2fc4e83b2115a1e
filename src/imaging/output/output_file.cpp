#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

namespace imaging {
namespace {

using base::Fault;
using base::Problem;

Problem systemError(std::string what, int error) { return base::systemFailure(error, std::move(what)); }

Problem cannotCreate(int error) {
  return systemError("cannot create the temporary file in the target's folder", error);
}

Problem cannotFinish(int error) { return systemError("cannot finish writing the file", error); }

// An interruption is removing this process's temporary files: no new one
// may appear.
Problem ending() { return base::ownFailure(Fault::kOther, "the program is ending"); }

Problem noFreeTemporaryName() {
  return base::ownFailure(Fault::kOther, "cannot find a free temporary file name in the target's folder");
}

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

// Why what has mode `mode` cannot be replaced by a file; nothing when it can.
Problem refusalOfKind(mode_t mode) {
  if (S_ISDIR(mode))
    return base::ownFailure(Fault::kTargetKind, "a folder has the target's name; it was left as it is");
  if (S_ISREG(mode) || S_ISLNK(mode)) return {};
  return base::ownFailure(Fault::kTargetKind, "a pipe, socket or device has the target's name; it was left as it is");
}

int systemOpenUnnamed(int folder, mode_t mode) { return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); }

int systemRenameAt(int folder, const char* from, const char* to) { return ::renameat(folder, from, folder, to); }

}  // namespace

Problem refusedTargetKind(const base::Path& target) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) return {};
  return refusalOfKind(status.st_mode);
}

Problem refusedTargetKindIn(int folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return refusalOfKind(status.st_mode);
}

FolderCalls systemFolderCalls() { return {systemOpenUnnamed, systemRenameAt}; }

OutputFile::OutputFile(FolderCalls calls) : calls_(std::move(calls)) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
  pending_.disarm();
  if (folder_ >= 0) ::close(folder_);
}

Problem OutputFile::create(const OutputPlace& place) {
  if (place.folder >= 0) {
    name_ = place.name;
    folder_ = ::fcntl(place.folder, F_DUPFD_CLOEXEC, 0);
  } else {
    name_ = std::string(place.target.name());
    folderPath_ = place.target.openableFolder();
    // Opened for reading where it may be, so that the folder can be flushed
    // through it once the file is named (syncfs needs more than O_PATH).
    folder_ = ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0 && errno == EACCES) folder_ = ::open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (name_.empty() || name_ == "." || name_ == ".." || name_.find('/') != std::string::npos)
    return base::ownFailure(Fault::kOther, "the target names no file");
  if (folder_ < 0 || ::fstat(folder_, &folderAtCreate_) != 0) return cannotCreate(errno);
  return createFile();
}

std::string OutputFile::readPath() const {
  if (temporary_.empty()) return "/proc/self/fd/" + std::to_string(fd_);
  if (folderPath_.empty()) return "/proc/self/fd/" + std::to_string(folder_) + "/" + temporary_;
  return folderPath_.bytes() + "/" + temporary_;
}

bool OutputFile::folderUnchanged() const {
  if (folderPath_.empty()) return true;
  struct stat byPath {};
  return ::stat(folderPath_.c_str(), &byPath) == 0 && byPath.st_dev == folderAtCreate_.st_dev &&
         byPath.st_ino == folderAtCreate_.st_ino && byPath.st_mode == folderAtCreate_.st_mode &&
         byPath.st_uid == folderAtCreate_.st_uid && byPath.st_gid == folderAtCreate_.st_gid;
}

Problem OutputFile::commit(bool* taken) {
  if (auto problem = checkFolderInPlace()) return problem;
  if (keepTimes_) {
    // Set through the file's own descriptor before it has a name: nothing
    // that appears at the name meanwhile (a link) can receive them.
    if (::futimens(fd_, times_) != 0) return systemError("cannot give the file its source's times", errno);
  } else {
    // A file written ahead of its naming gets the time it appears at, as
    // one written just now would. Failing that is no reason to lose it.
    ::futimens(fd_, nullptr);
  }
  if (taken) return commitUnlessTaken(*taken);
  struct stat older {};
  bool replacing = ::fstatat(folder_, name_.c_str(), &older, AT_SYMLINK_NOFOLLOW) == 0;
  if (replacing) {
    if (auto problem = takeOver(older)) return problem;
  }
  if (temporary_.empty()) {
    if (!replacing) {
      if (linkUnnamed(name_) == 0) return closeLinked();
      if (errno != EEXIST) return systemError("cannot put the finished file in place", errno);
      // A file of that name appeared meanwhile.
      replacing = true;
      if (::fstatat(folder_, name_.c_str(), &older, AT_SYMLINK_NOFOLLOW) == 0) {
        if (auto problem = takeOver(older)) return problem;
      }
    }
    if (::fsync(fd_) != 0) return cannotFinish(errno);
    if (auto problem = linkUnnamedAsTemporary()) return problem;
    if (auto problem = closeFile()) return problem;
  } else {
    if (replacing && ::fsync(fd_) != 0) return cannotFinish(errno);
    if (auto problem = closeFile()) return problem;
  }
  return rename();
}

// What stands at the target's name decides, as it is at the naming: a
// folder, pipe, socket or device is not replaced; a file's access passes
// to the new one, so that replacing a private file never exposes it. (A
// link is replaced as a name, as before.)
// The name is given by a call that refuses a name already taken, in one
// step: of two writers racing for one name exactly one gets it, and the
// other's file goes. A test first and a replace after would let both win.
Problem OutputFile::commitUnlessTaken(bool& taken) {
  int result = 0;
  if (temporary_.empty()) {
    result = linkUnnamed(name_);
  } else {
    result = ::renameat2(folder_, temporary_.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE);
    // A file system without that kind of rename may still make links.
    if (result != 0 && errno == EINVAL)
      result = ::linkat(folder_, temporary_.c_str(), folder_, name_.c_str(), 0);
    else if (result == 0)
      renamed();
  }
  if (result != 0) {
    if (errno != EEXIST) return systemError("cannot put the finished file in place", errno);
    taken = true;
    return base::ownFailure(Fault::kTargetTaken,
                            "a file took the target's name while this one was written; it was kept");
  }
  if (!temporary_.empty()) {
    ::unlinkat(folder_, temporary_.c_str(), 0);
    renamed();
  }
  return closeLinked();
}

Problem OutputFile::takeOver(const struct stat& older) const {
  if (auto refusal = refusalOfKind(older.st_mode)) return refusal;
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
  if (::fchmod(fd_, older.st_mode & 0777) != 0) {
    // Some file systems keep no permissions and refuse to set them; only a
    // new file more open than the older one is a reason to stop.
    const int error = errno;
    struct stat now {};
    if (::fstat(fd_, &now) != 0 || (now.st_mode & ~older.st_mode & 0777) != 0)
      return systemError("cannot give the new file the older file's permissions", error);
  }
  return takeOverAccessList(older);
}

// An access control list may grant or deny more than the permission bits
// show (a user shut out of a file that is readable by its group): it passes
// to the new file with them. One the older file has and the new one cannot
// get stops the replacement.
Problem OutputFile::takeOverAccessList(const struct stat& older) const {
  static constexpr char kAccessList[] = "system.posix_acl_access";
  std::string list;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = olderAttribute(older, kAccessList, nullptr, 0);
    if (size < 0) {
      // No list (or a file system that keeps none): the permission bits say it all.
      if (errno == ENODATA || errno == EOPNOTSUPP) return {};
      return systemError("cannot read the older file's access control list", errno);
    }
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = olderAttribute(older, kAccessList, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      if (::fsetxattr(fd_, kAccessList, list.data(), list.size(), 0) != 0)
        return systemError("cannot give the new file the older file's access control list", errno);
      return {};
    }
    if (errno != ERANGE) return systemError("cannot read the older file's access control list", errno);
    // The list grew between the two calls: asked again.
  }
  return systemError("cannot read the older file's access control list", ERANGE);
}

// An extended attribute of the older file at the target's name, read
// without following a link and without opening the file (which its
// permissions may not allow): through the folder's descriptor where /proc
// reaches it, otherwise through the file opened for reading, if it is still
// the one examined. As getxattr(2).
ssize_t OutputFile::olderAttribute(const struct stat& older, const char* attribute, void* value,
                                   std::size_t size) const {
  if (canNameUnnamedFiles()) {
    const std::string path = "/proc/self/fd/" + std::to_string(folder_) + "/" + name_;
    return ::lgetxattr(path.c_str(), attribute, value, size);
  }
  const int fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat opened {};
  ssize_t result = -1;
  if (::fstat(fd, &opened) == 0 && opened.st_dev == older.st_dev && opened.st_ino == older.st_ino)
    result = ::fgetxattr(fd, attribute, value, size);
  else
    errno = ESTALE;
  const int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

// The descriptor follows a folder that is moved; the target is named by
// its path, so a folder moved or removed meanwhile fails the file rather
// than receive it somewhere else.
Problem OutputFile::checkFolderInPlace() const {
  if (folderPath_.empty()) return {};
  struct stat held {};
  struct stat byPath {};
  if (::fstat(folder_, &held) != 0) return cannotFinish(errno);
  if (::stat(folderPath_.c_str(), &byPath) != 0 || byPath.st_dev != held.st_dev || byPath.st_ino != held.st_ino)
    return base::ownFailure(Fault::kFolderChanged,
                            "the target's folder was moved or removed while the file was written");
  return {};
}

Problem OutputFile::createFile() {
  if (canNameUnnamedFiles()) {
    fd_ = calls_.openUnnamed(folder_, 0666);
    if (fd_ >= 0) return {};
    if (!refusesUnnamedFiles(errno)) return cannotCreate(errno);
  }
  return createNamed();
}

Problem OutputFile::createNamed() {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string candidate = temporaryName();
    if (!pending_.arm(folder_, candidate)) return ending();
    const int fd = ::openat(folder_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      pending_.made();
      fd_ = fd;
      temporary_ = candidate;
      return {};
    }
    pending_.disarm();
    if (errno != EEXIST) return cannotCreate(errno);
  }
  return noFreeTemporaryName();
}

int OutputFile::linkUnnamed(const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW);
}

// An older file can only be replaced by a rename, and a rename needs a
// name to start from: the finished file gets a temporary one for the
// moment between the two calls.
Problem OutputFile::linkUnnamedAsTemporary() {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string candidate = temporaryName();
    if (!pending_.arm(folder_, candidate)) return ending();
    if (linkUnnamed(candidate) == 0) {
      pending_.made();
      temporary_ = candidate;
      return {};
    }
    pending_.disarm();
    if (errno != EEXIST) return systemError("cannot put the finished file in place", errno);
  }
  return noFreeTemporaryName();
}

// Closing reports errors some file systems only give at close time.
Problem OutputFile::closeFile() {
  if (::close(std::exchange(fd_, -1)) != 0) return cannotFinish(errno);
  return {};
}

// The unnamed file already has the target's name: a late error takes the
// name away again, as long as it is still this file's.
Problem OutputFile::closeLinked() {
  struct stat linked {};
  const bool known = ::fstat(fd_, &linked) == 0;
  Problem error = closeFile();
  struct stat named {};
  if (error && known && ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == linked.st_dev && named.st_ino == linked.st_ino)
    ::unlinkat(folder_, name_.c_str(), 0);
  return error;
}

Problem OutputFile::rename() {
  if (calls_.renameAt(folder_, temporary_.c_str(), name_.c_str()) == 0) {
    renamed();
    return {};
  }
  const int refusal = errno;
  if (!refusedOverReadOnlyFile(refusal)) return systemError("cannot put the finished file in place", refusal);
  // A share with the semantics of another system refuses to rename over a
  // read-only file, though it would delete one. Only then the older file is
  // removed, now that the new one is complete on disk, and the rename tried
  // again.
  if (!removeOlder()) return systemError("cannot put the finished file in place", refusal);
  if (calls_.renameAt(folder_, temporary_.c_str(), name_.c_str()) == 0) {
    renamed();
    return {};
  }
  const int error = errno;
  // The older file is gone: the new one keeps its temporary name rather
  // than go as well.
  const std::string kept = temporary_;
  renamed();
  return systemError(
      "the older file was removed, but the new one could not take its name and was kept beside it as " + kept, error);
}

void OutputFile::renamed() {
  temporary_.clear();
  pending_.disarm();
}

bool OutputFile::refusedOverReadOnlyFile(int error) const {
  if (error != EACCES && error != EPERM) return false;
  struct stat older {};
  return ::fstatat(folder_, name_.c_str(), &older, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(older.st_mode) &&
         (older.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// As the platform's file removal does: a plain delete, and where that is
// refused, a delete once the file may be written.
bool OutputFile::removeOlder() const {
  if (::unlinkat(folder_, name_.c_str(), 0) == 0) return true;
  struct stat older {};
  if (::fstatat(folder_, name_.c_str(), &older, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (::fchmodat(folder_, name_.c_str(), older.st_mode | S_IWUSR, 0) != 0) return false;
  if (::unlinkat(folder_, name_.c_str(), 0) == 0) return true;
  // Best effort: the older file gets its mode back; the removal has failed either way.
  [[maybe_unused]] const int restored = ::fchmodat(folder_, name_.c_str(), older.st_mode, 0);
  return false;
}

}  // namespace imaging
