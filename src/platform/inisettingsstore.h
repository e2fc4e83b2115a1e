#pragma once
// The settings store in an INI file: application "Quillmere", section
// "Fernhollow".

#include <QString>
#include <memory>
#include <optional>

#include "settingsstore.h"

class QSettings;

namespace platform {

// The program uses the user's XDG config folder; tests hand it a temporary
// file.
class IniSettingsStore final : public core::SettingsStore {
 public:
  explicit IniSettingsStore(const QString& filePath);
  ~IniSettingsStore() override;

  // <XDG config folder>/Quillmere.ini
  static QString userFilePath();

  std::optional<QString> value(const QString& key) const override;
  void setValue(const QString& key, const QString& text) override;

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace platform
