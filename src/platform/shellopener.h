#pragma once
// Opens a folder in the user's file manager.

#include <QString>

namespace platform {

class ShellOpener {
 public:
  virtual ~ShellOpener() = default;
  // Asks the desktop to show the folder; whether it did is not reported.
  virtual void openFolder(const QString& folder) = 0;
};

// Hands the folder to the desktop as a local-file URL: no shell, no command
// line is built from the path.
class DesktopShellOpener final : public ShellOpener {
 public:
  void openFolder(const QString& folder) override;
};

}  // namespace platform
