#include "fileattributes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sys/stat.h>

namespace platform {

std::optional<std::uint32_t> fileAttributes(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return fileAttributes(QFile::encodeName(path));
}

std::optional<std::uint32_t> fileAttributes(const QByteArray& native) {
  if (native.isEmpty()) return std::nullopt;
  struct stat linkInfo {};
  if (::lstat(native.constData(), &linkInfo) != 0) return std::nullopt;

  std::uint32_t attributes = 0;
  struct stat info = linkInfo;
  if (S_ISLNK(linkInfo.st_mode)) {
    attributes |= kAttrReparsePoint;
    if (::stat(native.constData(), &info) != 0) info = linkInfo;  // a dangling link
  }
  if (S_ISDIR(info.st_mode)) attributes |= kAttrDirectory;
  if (S_ISREG(info.st_mode)) attributes |= kAttrArchive;
  if (!(info.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;

  QByteArray name = native;
  while (name.size() > 1 && name.endsWith('/')) name.chop(1);
  name = name.mid(name.lastIndexOf('/') + 1);
  if (name.startsWith('.') && name != "." && name != "..") attributes |= kAttrHidden;
  return attributes;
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
