#include "pathutil/pathutil.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/failure.h"
#include "platform/fileattributes.h"

namespace pathutil {
namespace {

const QChar kSep = QLatin1Char('/');

// One pass from left to right over non-overlapping pairs: a run of n
// separators becomes n/2 rounded up.
QString collapseDoubledSeparators(const QString& text) {
  QString result = text;
  result.replace(QStringLiteral("//"), QStringLiteral("/"));
  return result;
}

}  // namespace

QString GetDesktopFolder(const QString& located) {
  if (located.isEmpty()) {
    throw core::AppError(core::kErrInvalidArgument, QStringLiteral("The desktop folder could not be determined."));
  }
  return located + kSep;
}

bool PathExists(const QString& path) {
  if (path.isEmpty()) return false;
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

bool IsFolder(const QString& path) {
  const auto attributes = platform::fileAttributes(path);
  return attributes && (*attributes & platform::kAttrDirectory);
}

void RemoveFile(const QString& path, const core::Yield& yield) {
  yield();
  if (QFile::remove(path)) return;
  try {
    ForceDeleteFile(path);
  } catch (const core::AppError&) {
    // Whatever the platform did not allow stays where it is; the caller's
    // next write decides the outcome.
  }
}

void ForceDeleteFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  if (path.isEmpty() || ::lstat(native.constData(), &info) != 0) {
    throw core::AppError(core::kErrFileNotFound, QStringLiteral("File not found: %1").arg(path));
  }
  if (S_ISDIR(info.st_mode)) {
    throw core::AppError(core::kErrPathFileAccess, QStringLiteral("%1 is a folder, not a file.").arg(path));
  }
  // A read-only file is removed once it may be written; the folder decides
  // whether the name can go.
  if (!S_ISLNK(info.st_mode) && !(info.st_mode & S_IWUSR)) ::chmod(native.constData(), info.st_mode | S_IWUSR);
  if (::unlink(native.constData()) != 0) {
    const int error = errno;
    throw core::AppError(
        error == EACCES || error == EPERM ? core::kErrPermissionDenied : core::kErrPathFileAccess,
        QStringLiteral("Cannot delete %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
  }
}

QString GetFileName(const QString& path) { return path.mid(path.lastIndexOf(kSep) + 1); }

QString GetFolderPart(const QString& path) {
  const qsizetype last = path.lastIndexOf(kSep);
  return last < 0 ? QString() : path.left(last + 1);
}

QString StripExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot >= 1 ? name.left(dot) : name;
}

QString NormalizePath(const QString& path) {
  if (!path.startsWith(kSep)) return collapseDoubledSeparators(path);
  // Absolute paths have no network prefix here: exactly one leading separator.
  qsizetype k = 0;
  while (k < path.size() && path.at(k) == kSep) ++k;
  return kSep + collapseDoubledSeparators(path.mid(k));
}

}  // namespace pathutil
