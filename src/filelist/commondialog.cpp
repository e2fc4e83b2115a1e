#include "commondialog.h"

#include <QFileInfo>
#include <QStringList>

#include "failure.h"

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

QString folderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash <= 0) return QStringLiteral("/");
  return path.left(slash);
}

}  // namespace

void CommonDialog::ShowOpen(QWidget* owner) {
  const QStringList chosen = dialogs_.openFiles(owner, DialogTitle, dialogFilter(Filter));
  QString result;
  if (chosen.size() == 1) {
    result = chosen.first();
  } else if (chosen.size() > 1) {
    // The dialog picks several files from one folder.
    result = folderOf(chosen.first());
    for (const QString& path : chosen) result += QChar(0) + QFileInfo(path).fileName();
  }
  // The result and its closing NUL must fit into the buffer.
  if (result.size() + 1 > MaxFileChars) {
    FileName.clear();
    throw platform::AppError(platform::kErrBufferTooSmall,
                             QStringLiteral("The names of the %1 chosen files do not fit into the "
                                            "dialog's result buffer.")
                                 .arg(chosen.size()));
  }
  FileName = result;
}

}  // namespace filelist
