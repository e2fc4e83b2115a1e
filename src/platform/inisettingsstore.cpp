#include "inisettingsstore.h"

#include <QSettings>
#include <QStandardPaths>

#include "failure.h"

namespace platform {
namespace {

const QString kSection = QStringLiteral("Fernhollow");

QString sectionKey(const QString& key) { return kSection + QLatin1Char('/') + key; }

}  // namespace

IniSettingsStore::IniSettingsStore(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

IniSettingsStore::~IniSettingsStore() = default;

QString IniSettingsStore::userFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Quillmere.ini");
}

std::optional<QString> IniSettingsStore::value(const QString& key) const {
  const QString full = sectionKey(key);
  if (!settings_->contains(full)) return std::nullopt;
  return settings_->value(full).toString();
}

void IniSettingsStore::setValue(const QString& key, const QString& text) {
  settings_->setValue(sectionKey(key), text);
  settings_->sync();
  if (settings_->status() != QSettings::NoError) {
    throw core::AppError(core::kErrPathFileAccess,
                   QStringLiteral("The setting \"%1\" could not be saved in %2.")
                       .arg(key, settings_->fileName()));
  }
}

}  // namespace platform
