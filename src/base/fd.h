#pragma once
// Open descriptors, and paths of any length reached through them. The system
// takes a path of at most PATH_MAX bytes in one call; a tree may go deeper
// than that, and its files are still the user's. A path that fits is handed
// over whole; a longer one is opened folder by folder.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/failure.h"
#include "base/path.h"

namespace base {

// An open descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens `path`, relative to `folder` (AT_FDCWD: the working folder), with
// `flags` (O_CLOEXEC is added); links are followed as the plain call would.
// Empty, with errno set, on failure.
UniqueFd openAnyLength(int folder, const Path& path, int flags);
UniqueFd openAnyLength(const Path& path, int flags);

// stat(2) or lstat(2) of a path of any length. 0, or -1 with errno set.
int statAnyLength(const Path& path, struct stat& status, bool followLinks);

// The folder of `path` opened (any length) and the last name in it, for the
// *at calls. `folder` is empty (errno set) when it cannot be opened.
struct PathAt {
  UniqueFd folder;
  std::string name;
};
PathAt openParent(const Path& path);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so
// that no file the program opens takes one of their numbers and receives
// what is meant for a standard stream. Call first thing in main. Returns
// the descriptors that were closed, as bits (1 << descriptor).
unsigned openClosedStandardStreams();

// Reads `length` bytes of `fd` at `offset` through interruptions, without
// moving its offset; fewer only where the file ends. -1, with errno set,
// when the system refuses the read.
ssize_t readAt(int fd, void* into, std::size_t length, std::uint64_t offset);

// Writes all `size` bytes of `data` to `fd`, again after an interruption
// or a partial write. 0, or the errno of the write that failed (ENOSPC for
// one that wrote nothing).
int writeAll(int fd, const void* data, std::size_t size);

// Opens the folder `below` (names separated by "/") under `top`, making each
// missing folder on the way, and following no link: every step stays
// beneath `top`. Empty when it cannot, with `failure` saying why and its
// `path` the folder below `top` where it stopped.
UniqueFd makeFoldersBeneath(int top, const std::string& below, Failure& failure);

}  // namespace base
