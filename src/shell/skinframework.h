#pragma once
// The skin engine: a skin file is a Qt style sheet applied to the window.

#include <QString>

class QWidget;

namespace shell {

class SkinFramework {
 public:
  // Reads the skin. Throws AppError when the file cannot be read or is not
  // UTF-8 text. The second argument (a resource name) is unused.
  void LoadSkin(const QString& path, const QString& iniName);

  int ApplyOptions() const { return applyOptions_; }
  void SetApplyOptions(int flags) { applyOptions_ = flags; }

  // Options of the skin, by number. A skin's style sheet sees each option
  // that is on as a property of the window ("skinOption5" true), and may
  // style by it.
  void SetBooleanOption(int id, bool value);
  bool BooleanOption(int id) const;

  // Sets the loaded style sheet on the window, and the options it may match.
  void ApplyWindow(QWidget* window) const;

  bool loaded() const { return loaded_; }
  const QString& styleSheet() const { return styleSheet_; }

 private:
  QString styleSheet_;
  bool loaded_ = false;
  int applyOptions_ = 0;
  bool option5_ = false;
  bool option10_ = false;
};

}  // namespace shell
