#pragma once
// The open-file dialog as the "Add BMP File(s)" button drives it: settings in,
// and after ShowOpen a FileName in one of three forms: empty (cancelled), one
// full path, or the folder followed by the chosen names, each part separated
// from the next by a NUL character.

#include <QString>

#include "platform/dialogs.h"

class QWidget;

namespace filelist {

class CommonDialog {
 public:
  static constexpr qsizetype kDefaultMaxFileChars = 262144;

  explicit CommonDialog(platform::Dialogs& dialogs) : dialogs_(dialogs) {}

  QString FileName;
  int Flags = 0;
  QString DialogTitle;
  QString Filter;  // "description|pattern|" pairs
  // Capacity of the result, in characters, the closing NUL included.
  qsizetype MaxFileChars = kDefaultMaxFileChars;

  // Shows the dialog and waits for it. Throws the buffer-too-small failure
  // (20476) when the chosen names do not fit into MaxFileChars.
  void ShowOpen(QWidget* owner);

 private:
  platform::Dialogs& dialogs_;
};

}  // namespace filelist
