#include "convert/outputpath.h"

#include <QFile>
#include <sys/stat.h>

#include "core/failure.h"
#include "platform/pathat.h"
#include "pathutil/pathutil.h"
#include "tiff/writer.h"

namespace convert {
namespace {

QString outputName(const QString& source) { return QFile::decodeName(TargetFileName(QFile::encodeName(source))); }

}  // namespace

QByteArray TargetFileName(const QByteArray& source) {
  const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
  const qsizetype dot = name.lastIndexOf('.');
  return (dot >= 1 ? name.left(dot) : name) + ".tif";
}

QString TargetPathInFolder(const QString& folder, const QString& source) {
  return pathutil::NormalizePath(folder + QLatin1Char('/') + outputName(source));
}

QString TargetPathBesideSource(const QString& source) {
  const QString folder = pathutil::GetFolderPart(source);
  // A bare file name lies in the current folder, not in the root.
  if (folder.isEmpty()) return outputName(source);
  return TargetPathInFolder(folder, source);
}

bool IsOwnTarget(const QByteArray& source, const QByteArray& target) {
  struct stat in {};
  struct stat out {};
  return platform::statAnyLength(source, in, true) == 0 && platform::statAnyLength(target, out, true) == 0 &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

void RefuseOwnTarget(const QString& source, const QString& target) {
  if (!IsOwnTarget(QFile::encodeName(source), QFile::encodeName(target))) return;
  throw core::AppError(core::kErrPathFileAccess, QStringLiteral("%1 %2.").arg(source, kOwnTargetReason));
}

void RefuseTargetKind(const QString& source, const QString& target) {
  const std::string refusal = imaging::refusedTargetKind(QFile::encodeName(target).toStdString());
  if (refusal.empty()) return;
  throw core::AppError(
      core::kErrPathFileAccess,
      QStringLiteral("Cannot save %1 as %2: %3.").arg(source, target, QString::fromStdString(refusal)));
}

}  // namespace convert
