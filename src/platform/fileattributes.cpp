#include "platform/fileattributes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// `path` without its trailing slashes ("/" stays "/").
QString withoutTrailingSlashes(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

QString lastComponent(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The user's own trash: $XDG_DATA_HOME/Trash, where a relative value of the
// variable does not count and the default is ~/.local/share.
QString homeTrash() {
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  if (!QDir::isAbsolutePath(dataHome)) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
  return dataHome + QStringLiteral("/Trash");
}

// ".Trash" or ".Trash-" followed by a user number.
bool isMountTrashName(const QString& name) {
  if (name == QLatin1String(".Trash")) return true;
  static const QLatin1String prefix(".Trash-");
  if (!name.startsWith(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

bool isTrashFolder(const QString& path, const struct stat& info, const MountTopTest& mountTop) {
  if (!S_ISDIR(info.st_mode)) return false;
  const QString trimmed = withoutTrailingSlashes(path);
  const QString name = lastComponent(trimmed);
  if (name == QLatin1String("Trash")) {
    struct stat trash {};
    return ::stat(QFile::encodeName(homeTrash()).constData(), &trash) == 0 && sameFile(trash, info);
  }
  if (!isMountTrashName(name)) return false;
  const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return mountTop(QStringLiteral("."));
  return mountTop(slash == 0 ? QStringLiteral("/") : trimmed.left(slash));
}

// The attribute value of what `linkInfo` (not followed) and `info`
// (followed) describe, named `name`.
std::uint32_t attributesOf(const struct stat& linkInfo, const struct stat& info, std::string_view name, bool trash) {
  std::uint32_t attributes = 0;
  if (S_ISLNK(linkInfo.st_mode)) attributes |= kAttrReparsePoint;
  if (S_ISDIR(info.st_mode)) attributes |= kAttrDirectory;
  if (S_ISREG(info.st_mode)) attributes |= kAttrArchive;
  if (!(info.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
  if (name.starts_with('.') && name != "." && name != "..") attributes |= kAttrHidden;
  if (trash) attributes |= kAttrHidden | kAttrSystem;
  return attributes;
}

// Whether the open `folder` is the top of a mounted file system (a bind
// mount counts).
bool isMountTopAt(int folder) {
  struct statx status {};
  if (::statx(folder, "", AT_EMPTY_PATH, STATX_TYPE, &status) != 0) return false;
  if (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // A kernel that does not say: a mount shows as a change of device from the
  // folder above, and the root of everything is its own parent.
  struct stat self {
  }, above{};
  if (::fstat(folder, &self) != 0 || ::fstatat(folder, "..", &above, 0) != 0) return false;
  return self.st_dev != above.st_dev || sameFile(self, above);
}

}  // namespace

bool isMountTop(const QString& folder) {
  if (folder.isEmpty()) return false;
  const int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool top = isMountTopAt(fd);
  ::close(fd);
  return top;
}

std::optional<std::uint32_t> fileAttributes(const base::Path& path, const MountTopTest& mountTop) {
  if (path.empty()) return std::nullopt;
  struct stat linkInfo {};
  if (::lstat(path.c_str(), &linkInfo) != 0) return std::nullopt;
  struct stat info = linkInfo;
  if (S_ISLNK(linkInfo.st_mode) && ::stat(path.c_str(), &info) != 0) info = linkInfo;  // a dangling link
  const base::Path trimmed = path.tidied();
  // Trash names are plain ASCII, so the decoded path finds them whatever the
  // bytes of the folders above.
  return attributesOf(linkInfo, info, trimmed.name(),
                      isTrashFolder(QString::fromStdString(path.bytes()), info, mountTop));
}

std::optional<std::uint32_t> fileAttributesAt(int folder, const std::string& name) {
  struct stat linkInfo {};
  if (name.empty() || ::fstatat(folder, name.c_str(), &linkInfo, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  struct stat info = linkInfo;
  if (S_ISLNK(linkInfo.st_mode) && ::fstatat(folder, name.c_str(), &info, 0) != 0) info = linkInfo;
  bool trash = false;
  if (S_ISDIR(info.st_mode)) {
    if (name == "Trash") {
      struct stat home {};
      trash = ::stat(QFile::encodeName(homeTrash()).constData(), &home) == 0 && sameFile(home, info);
    } else if (isMountTrashName(QString::fromStdString(name))) {
      trash = isMountTopAt(folder);
    }
  }
  return attributesOf(linkInfo, info, name, trash);
}

QString programFolder() { return programFolderFor(QCoreApplication::applicationDirPath()); }

QString programFolderFor(const QString& executableFolder) {
  const QString installed = QDir::cleanPath(QDir(executableFolder).filePath(QStringLiteral(FH_DATA_FROM_BIN)));
  return QFileInfo(installed).isDir() ? installed : QDir::cleanPath(executableFolder);
}

QString desktopLocation() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) return desktop;
  return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

}  // namespace platform
