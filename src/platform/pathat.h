#pragma once
// Paths of any length, reached through folder descriptors. The system takes
// a path of at most PATH_MAX bytes in one call; a tree may go deeper than
// that, and its files are still the user's. A path that fits is handed over
// whole, as before; a longer one is opened folder by folder.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace platform {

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
UniqueFd openAnyLength(int folder, const QByteArray& path, int flags);
inline UniqueFd openAnyLength(const QByteArray& path, int flags) { return openAnyLength(-100, path, flags); }

// stat(2) or lstat(2) of a path of any length. 0, or -1 with errno set.
int statAnyLength(const QByteArray& path, struct stat& status, bool followLinks);

// The folder of `path` opened (any length) and the last name in it, for the
// *at calls. `folder` is empty (errno set) when it cannot be opened.
struct PathAt {
  UniqueFd folder;
  QByteArray name;
};
PathAt openParent(const QByteArray& path);

// Why a folder beneath another could not be reached: the folder (below the
// top) where it ended, and the reason.
struct BeneathFailure {
  QByteArray folder;
  QString reason;
};

// Opens the folder `below` (names separated by "/") under `top`, making each
// missing folder on the way, and following no link: every step stays beneath
// `top`. Empty, with `failure` set, when it cannot.
UniqueFd makeFoldersBeneath(int top, const QByteArray& below, BeneathFailure& failure);

}  // namespace platform
