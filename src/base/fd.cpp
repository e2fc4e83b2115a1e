/*
 * Wraps descriptors and reaches paths longer than the system's limit by opening a leading folder
 * and going on relative to it. openAnyLength recurses on the remainder, and openParent and
 * statAnyLength build on it. makeFoldersBeneath walks a relative path one name at a time from a
 * folder descriptor. readAt and writeAll loop until every byte moves or the system refuses,
 * retrying after EINTR.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

// Below this many bytes a path goes to the system whole.
constexpr std::size_t kWhole = PATH_MAX - 1;

int openOne(int folder, const char* path, int flags) { return ::openat(folder, path, flags | O_CLOEXEC, 0); }

}  // namespace

// Self-assignment is skipped, because closing fd_ first would close the very descriptor about to
// be taken over.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd openAnyLength(int folder, const Path& path, int flags) {
  const std::string& bytes = path.bytes();
  if (bytes.size() <= kWhole) return UniqueFd(openOne(folder, bytes.c_str(), flags));
  // The longest leading part that fits and ends at a "/" is opened as a
  // folder; the rest is taken from there.
  const std::size_t cut = bytes.rfind('/', kWhole - 1);
  // Searching from kWhole - 1 keeps the head under the limit. If there is no slash in range, or
  // only the leading slash of an absolute path, no folder can be opened, so the call fails with
  // ENAMETOOLONG.
  if (cut == std::string::npos || cut == 0) {
    errno = ENAMETOOLONG;
    return {};
  }
  const UniqueFd head(openOne(folder, bytes.substr(0, cut).c_str(), O_RDONLY | O_DIRECTORY));
  if (!head) return {};
  std::size_t rest = cut;
  while (rest < bytes.size() && bytes[rest] == '/') ++rest;
  // The slashes at the cut are skipped so the rest is relative to head. If only slashes remained,
  // the path named head itself, which is reopened as "." with the caller's flags.
  if (rest == bytes.size()) return UniqueFd(openOne(head.get(), ".", flags));
  // The rest may still be too long, so the call repeats on it; each round is strictly shorter, so
  // the recursion ends.
  return openAnyLength(head.get(), Path(bytes.substr(rest)), flags);
}

UniqueFd openAnyLength(const Path& path, int flags) { return openAnyLength(AT_FDCWD, path, flags); }

PathAt openParent(const Path& path) {
  std::string trimmed = path.bytes();
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  // A trailing slash is dropped first, so "a/b/" gives folder a and name b. A bare name is looked
  // up in the working folder.
  if (slash == std::string::npos) return {UniqueFd(openOne(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY)), trimmed};
  const Path folder(slash == 0 ? std::string("/") : trimmed.substr(0, slash));
  return {openAnyLength(folder, O_RDONLY | O_DIRECTORY), trimmed.substr(slash + 1)};
}

int statAnyLength(const Path& path, struct stat& status, bool followLinks) {
  if (path.size() <= kWhole) return followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  const PathAt at = openParent(path);
  if (!at.folder) return -1;
  return ::fstatat(at.folder.get(), at.name.c_str(), &status, followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

ssize_t readAt(int fd, void* into, std::size_t length, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(into);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

int writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::write(fd, bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that moves zero bytes would loop forever, so it is reported as ENOSPC.
    if (wrote <= 0) return wrote < 0 ? errno : ENOSPC;
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

unsigned openClosedStandardStreams() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    // Only a descriptor that fcntl rejects with EBADF counts as closed; any other answer leaves it
    // alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free number is this one: the ones below it are open now.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  return closed;
}

UniqueFd makeFoldersBeneath(int top, const std::string& below, Failure& failure) {
  // Usually the folder is there and one call reaches it; anything else
  // (missing, a link in the way, an older kernel) is taken step by step.
  if (below.size() <= kWhole) {
    // openat2 reaches an existing folder in one call and refuses any step out of top or through a
    // link. An empty below opens top itself.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const char* path = below.empty() ? "." : below.c_str();
    const long fd = ::syscall(SYS_openat2, top, path, &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  }
  UniqueFd current(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  std::string reached;
  auto fail = [&](Failure why) {
    why.path = Path(reached);
    failure = std::move(why);
    return UniqueFd();
  };
  if (!current) return fail(systemFailure(errno));
  for (std::size_t at = 0; at <= below.size();) {
    std::size_t end = below.find('/', at);
    if (end == std::string::npos) end = below.size();
    const std::string name = below.substr(at, end - at);
    at = end + 1;
    // Empty names from doubled, leading or trailing slashes are skipped, and so is "."; for
    // "a//b/" the steps are a, then b.
    if (name.empty() || name == ".") continue;
    if (!reached.empty()) reached += '/';
    reached += name;
    if (name == "..") return fail(ownFailure(Fault::kOther, "it leads out of the output folder"));
    // EEXIST is not a failure here; the open that follows decides whether that name is really a
    // folder.
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return fail(systemFailure(errno));
    UniqueFd next(openOne(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!next) {
      const int error = errno;
      // A link in the way ends the walk down: what it leads to is not ours
      // to write in.
      struct stat status {};
      if (::fstatat(current.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        return fail(ownFailure(Fault::kOther,
                               "it is a symbolic link, and nothing is written through links below the output folder"));
      return fail(systemFailure(error));
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace base
