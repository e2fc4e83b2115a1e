#pragma once
// The per-user store of text settings. Any text comes back exactly as
// written, and a key that was never written stays different from one that
// holds the empty text.

#include <QString>
#include <optional>

namespace core {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored text, or nothing when the key was never written.
  virtual std::optional<QString> value(const QString& key) const = 0;
  // Stores the text at once. Throws AppError when the store refuses it.
  virtual void setValue(const QString& key, const QString& text) = 0;
};

}  // namespace core
