#include "outputpath.h"

#include "pathutil.h"

namespace convert {
namespace {

QString outputName(const QString& source) {
  return pathutil::StripExtension(pathutil::GetFileName(source)) + QStringLiteral(".tif");
}

}  // namespace

QString TargetPathInFolder(const QString& folder, const QString& source) {
  return pathutil::NormalizePath(folder + QLatin1Char('/') + outputName(source));
}

QString TargetPathBesideSource(const QString& source) {
  const QString folder = pathutil::GetFolderPart(source);
  // A bare file name lies in the current folder, not in the root.
  if (folder.isEmpty()) return outputName(source);
  return TargetPathInFolder(folder, source);
}

}  // namespace convert
