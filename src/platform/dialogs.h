#pragma once
// Every modal dialog the program shows goes through this interface, so that
// the window can be driven by tests with a fake that answers from a script.

#include <QString>
#include <QStringList>

class QWidget;

namespace platform {

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Warning };
enum class MessageAnswer { Ok, Yes, No };

struct MessageBoxRequest {
  QString text;
  QString caption;
  MessageButtons buttons = MessageButtons::Ok;
  MessageIcon icon = MessageIcon::None;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  virtual MessageAnswer messageBox(QWidget* owner, const MessageBoxRequest& request) = 0;

  // Multi-select open-file dialog. Returns the chosen files' full paths in the
  // order the dialog gives them; an empty list when cancelled. A typed name
  // need not exist.
  virtual QStringList openFiles(QWidget* owner, const QString& title, const QString& filter) = 0;

  // Modal folder chooser that opens at `startFolder` when it exists. Returns
  // the chosen folder, or the empty text when cancelled.
  virtual QString chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder) = 0;
};

// The real dialogs: QMessageBox and QFileDialog.
class QtDialogs final : public Dialogs {
 public:
  MessageAnswer messageBox(QWidget* owner, const MessageBoxRequest& request) override;
  QStringList openFiles(QWidget* owner, const QString& title, const QString& filter) override;
  QString chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder) override;
};

}  // namespace platform
