/*
 * Answers small file questions by asking the system directly, and turns a located desktop folder
 * into a path ending in a slash, throwing when none was found.
 */
#include "pathutil/pathutil.h"

#include <sys/stat.h>

#include "core/failure.h"
#include "platform/fileattributes.h"

namespace pathutil {

QString GetDesktopFolder(const QString& located) {
  if (located.isEmpty()) {
    throw core::AppError(core::kErrInvalidArgument, QStringLiteral("The desktop folder could not be determined."));
  }
  return located + QLatin1Char('/');
}

bool PathExists(const base::Path& path) {
  if (path.empty()) return false;
  struct stat info {};
  // stat follows links, so a dangling link counts as absent.
  return ::stat(path.c_str(), &info) == 0;
}

bool IsFolder(const base::Path& path) {
  const auto attributes = platform::fileAttributes(path);
  return attributes && (*attributes & platform::kAttrDirectory);
}

}  // namespace pathutil
