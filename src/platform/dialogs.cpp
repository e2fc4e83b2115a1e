#include "platform/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <algorithm>

namespace platform {
namespace {

// Qt's dialog in multi-file mode refuses a typed name that does not exist.
// The program takes such a name as typed: it joins the list and fails at
// conversion like any file that went missing. Anything else the dialog does
// on accepting (entering a typed folder, "..") stays Qt's. Two limits are
// Qt's and beyond reach without its private widgets: the Open button stays
// disabled while a typed name is missing (Return accepts), and a typed list
// that mixes existing and missing names comes back as the existing ones the
// dialog's view has selected.
class TypedNamesFileDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const QStringList files = selectedFiles();
    const bool anyMissing =
        std::any_of(files.begin(), files.end(), [](const QString& file) { return !QFileInfo::exists(file); });
    const bool anyFolder =
        std::any_of(files.begin(), files.end(), [](const QString& file) { return QFileInfo(file).isDir(); });
    // Past QFileDialog on purpose: it would refuse names that do not exist.
    if (anyMissing && !anyFolder)
      QDialog::accept();  // NOLINT(bugprone-parent-virtual-call)
    else
      QFileDialog::accept();
  }
};

}  // namespace

MessageAnswer QtDialogs::messageBox(QWidget* owner, const MessageBoxRequest& request) {
  QMessageBox box(owner);
  box.setWindowTitle(request.caption);
  box.setText(request.text);
  box.setIcon(request.icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon);
  if (request.buttons == MessageButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return MessageAnswer::Ok;
}

QStringList QtDialogs::openFiles(QWidget* owner, const QString& title, const QString& filter) {
  TypedNamesFileDialog dialog(owner, title, QString(), filter);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setSupportedSchemes({QStringLiteral("file")});
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

QString QtDialogs::chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder) {
  const QString start = QFileInfo(startFolder).isDir() ? startFolder : QString();
  return QFileDialog::getExistingDirectory(owner, prompt, start);
}

}  // namespace platform
