#include "filelist/commondialog.h"

#include <QStringList>

#include "core/failure.h"

namespace filelist {
namespace {

// "BMP (*.bmp)|*.bmp|" becomes the dialog's "BMP (*.bmp)": each description
// already names its pattern.
QString dialogFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList descriptions;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString& pattern = parts[i + 1];
    descriptions << (description.contains(pattern) ? description
                                                   : description + QStringLiteral(" (") + pattern + QLatin1Char(')'));
  }
  return descriptions.join(QStringLiteral(";;"));
}

// The nearest folder that holds every chosen file: the dialog normally
// returns files of one folder, but a typed path or a recent-files view can
// mix folders. Names are then given relative to it, so that joining the
// folder and a name still gives each file's full path.
QString commonFolder(const QStringList& paths) {
  QString folder = paths.first().left(paths.first().lastIndexOf(QLatin1Char('/')) + 1);
  for (const QString& path : paths) {
    while (!path.startsWith(folder)) {
      folder.chop(1);
      folder.truncate(folder.lastIndexOf(QLatin1Char('/')) + 1);
    }
  }
  if (folder.size() > 1) folder.chop(1);
  return folder;
}

}  // namespace

void CommonDialog::ShowOpen(QWidget* owner) {
  const QStringList chosen = dialogs_.openFiles(owner, DialogTitle, dialogFilter(Filter));
  QString result;
  if (chosen.size() == 1) {
    result = chosen.first();
  } else if (chosen.size() > 1) {
    result = commonFolder(chosen);
    const qsizetype skip = result.size() == 1 ? 1 : result.size() + 1;
    for (const QString& path : chosen) result += QChar(0) + path.mid(skip);
  }
  // The result and its closing NUL must fit into the buffer.
  if (result.size() + 1 > MaxFileChars) {
    FileName.clear();
    throw core::AppError(core::kErrBufferTooSmall,
                         QStringLiteral("The names of the %1 chosen files do not fit into the "
                                        "dialog's result buffer.")
                             .arg(chosen.size()));
  }
  FileName = result;
}

}  // namespace filelist
