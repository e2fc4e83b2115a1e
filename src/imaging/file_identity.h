#pragma once
// What a file was when it was read: enough to tell, later, whether the path
// still names the same content. Work done from a file ahead of its use is
// valid only while this holds.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "base/fd.h"

namespace imaging {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  // Modification and change times to the nanosecond: a file rewritten in
  // place keeps its inode and often its size, never both times. (Times move
  // in the kernel's clock ticks, so a rewrite of the same size within one
  // tick of the read can pass unseen; a replacement by rename cannot.)
  std::timespec modified{};
  std::timespec changed{};

  static FileIdentity of(const struct stat& status) {
    FileIdentity id;
    id.device = status.st_dev;
    id.inode = status.st_ino;
    id.size = status.st_size;
    id.modified = status.st_mtim;
    id.changed = status.st_ctim;
    return id;
  }

  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    auto same = [](const std::timespec& x, const std::timespec& y) {
      return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.device == b.device && a.inode == b.inode && a.size == b.size && same(a.modified, b.modified) &&
           same(a.changed, b.changed);
  }
};

// The identity of what `path` names now (links followed); empty when it
// cannot be examined.
inline std::optional<FileIdentity> identityOfPath(const base::Path& path) {
  struct stat status {};
  if (base::statAnyLength(path, status, true) != 0) return std::nullopt;
  return FileIdentity::of(status);
}

}  // namespace imaging
