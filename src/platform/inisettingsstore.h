#pragma once
// The settings store in an INI file: application "Quillmere", section
// "Fernhollow". Other programs of the same maker keep their own sections in
// the same file; a write changes the one line of our key and nothing else
// (see inifile.h).

#include <QString>
#include <chrono>
#include <optional>

#include "core/settingsstore.h"

namespace platform {

// The program uses the user's XDG config folder; tests hand it a temporary
// file.
//
// Every read reads the file again, so a value another copy of the program
// stored is seen. A write holds an advisory lock (flock) on "<file>.lock",
// which stays in place, while it reads the file, changes the key and puts
// the new file in place by renaming a complete copy over it, so two writers
// never lose each other's change and an interruption never leaves half a
// file. A file that is a symbolic link stays one, also when it leads to no
// file yet: the file it leads to is written. A write the store cannot make
// (read-only file or folder, the lock held too long, a full disk) throws
// AppError naming the file and the reason; the file is then unchanged.
class IniSettingsStore final : public core::SettingsStore {
 public:
  // How long a write waits for another program's lock before it gives up.
  static constexpr std::chrono::milliseconds kLockWait{5000};

  explicit IniSettingsStore(QString filePath, std::chrono::milliseconds lockWait = kLockWait);

  // <XDG config folder>/Quillmere.ini
  static QString userFilePath();

  std::optional<QString> value(const QString& key) const override;
  void setValue(const QString& key, const QString& text) override;

 private:
  QString filePath_;
  std::chrono::milliseconds lockWait_;
};

}  // namespace platform
