#include "platform/pathat.h"

#include <QList>

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// Below this many bytes a path goes to the system whole.
constexpr qsizetype kWhole = PATH_MAX - 1;

int openOne(int folder, const QByteArray& path, int flags) {
  return ::openat(folder, path.constData(), flags | O_CLOEXEC, 0);
}

}  // namespace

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

UniqueFd openAnyLength(int folder, const QByteArray& path, int flags) {
  if (path.size() <= kWhole) return UniqueFd(openOne(folder, path, flags));
  // The longest leading part that fits and ends at a "/" is opened as a
  // folder; the rest is taken from there.
  const qsizetype cut = path.lastIndexOf('/', kWhole - 1);
  if (cut <= 0) {
    errno = ENAMETOOLONG;
    return {};
  }
  UniqueFd head(openOne(folder, path.left(cut), O_RDONLY | O_DIRECTORY));
  if (!head) return {};
  qsizetype rest = cut;
  while (rest < path.size() && path[rest] == '/') ++rest;
  if (rest == path.size()) return UniqueFd(openOne(head.get(), ".", flags));
  return openAnyLength(head.get(), path.mid(rest), flags);
}

PathAt openParent(const QByteArray& path) {
  QByteArray trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith('/')) trimmed.chop(1);
  const qsizetype slash = trimmed.lastIndexOf('/');
  if (slash < 0) return {UniqueFd(openOne(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY)), trimmed};
  const QByteArray folder = slash == 0 ? QByteArray("/") : trimmed.left(slash);
  return {openAnyLength(folder, O_RDONLY | O_DIRECTORY), trimmed.mid(slash + 1)};
}

int statAnyLength(const QByteArray& path, struct stat& status, bool followLinks) {
  if (path.size() <= kWhole)
    return followLinks ? ::stat(path.constData(), &status) : ::lstat(path.constData(), &status);
  const PathAt at = openParent(path);
  if (!at.folder) return -1;
  return ::fstatat(at.folder.get(), at.name.constData(), &status, followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

UniqueFd makeFoldersBeneath(int top, const QByteArray& below, BeneathFailure& failure) {
  // Usually the folder is there and one call reaches it; anything else
  // (missing, a link in the way, an older kernel) is taken step by step.
  if (below.size() <= kWhole) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const QByteArray path = below.isEmpty() ? QByteArray(".") : below;
    const long fd = ::syscall(SYS_openat2, top, path.constData(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  }
  UniqueFd current(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  QByteArray reached;
  auto fail = [&](const QString& reason) {
    failure = {reached, reason};
    return UniqueFd();
  };
  auto failNumber = [&](int number) { return fail(QString::fromLocal8Bit(std::strerror(number))); };
  if (!current) return failNumber(errno);
  for (const QByteArray& name : below.split('/')) {
    if (name.isEmpty() || name == ".") continue;
    if (!reached.isEmpty()) reached += '/';
    reached += name;
    if (name == "..") return fail(QStringLiteral("it leads out of the output folder"));
    if (::mkdirat(current.get(), name.constData(), 0777) != 0 && errno != EEXIST) return failNumber(errno);
    UniqueFd next(openOne(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!next) {
      const int error = errno;
      // A link in the way ends the walk down: what it leads to is not ours
      // to write in.
      struct stat status {};
      if (::fstatat(current.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        return fail(
            QStringLiteral("it is a symbolic link, and nothing is written through links below the output folder"));
      return failNumber(error);
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace platform
