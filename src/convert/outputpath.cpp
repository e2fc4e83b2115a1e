#include "outputpath.h"

#include <QFile>
#include <sys/stat.h>

#include "failure.h"
#include "pathutil.h"
#include "tiff_writer.h"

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

void RefuseOwnTarget(const QString& source, const QString& target) {
  struct stat in {};
  struct stat out {};
  if (::stat(QFile::encodeName(source).constData(), &in) != 0) return;
  if (::stat(QFile::encodeName(target).constData(), &out) != 0) return;
  if (in.st_dev != out.st_dev || in.st_ino != out.st_ino) return;
  throw core::AppError(core::kErrPathFileAccess,
                           QStringLiteral("%1 is its own target; it was left unchanged.").arg(source));
}

void RefuseTargetKind(const QString& source, const QString& target) {
  const std::string refusal = imaging::refusedTargetKind(QFile::encodeName(target).toStdString());
  if (refusal.empty()) return;
  throw core::AppError(core::kErrPathFileAccess, QStringLiteral("Cannot save %1 as %2: %3.")
                                                     .arg(source, target, QString::fromStdString(refusal)));
}

}  // namespace convert
