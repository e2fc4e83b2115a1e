#pragma once
// The per-user store of text settings: application "Quillmere", section
// "Fernhollow". Any text comes back exactly as written, and a key that was
// never written stays different from one that holds the empty text.

#include <QString>
#include <memory>
#include <optional>

class QSettings;

namespace platform {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored text, or nothing when the key was never written.
  virtual std::optional<QString> value(const QString& key) const = 0;
  // Stores the text at once. Throws AppError when the store refuses it.
  virtual void setValue(const QString& key, const QString& text) = 0;
};

// The store in an INI file. The program uses the user's XDG config folder;
// tests hand it a temporary file.
class IniSettingsStore final : public SettingsStore {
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
