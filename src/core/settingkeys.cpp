#include "core/settingkeys.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <utility>

#include "core/failure.h"

namespace settings {

QString ReadSetting(const core::SettingsStore& store, const Setting& setting, const QString& desktopFolder) {
  if (auto stored = store.value(setting.name())) return *std::move(stored);
  return setting.fallback == Fallback::DesktopFolder ? desktopFolder : QString::fromUtf16(setting.text);
}

bool ToBoolean(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
  // Only a finite number written in plain decimals counts: the number
  // conversion alone would also take "nan" and "inf" (and "nan" is not zero).
  static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
  bool isNumber = false;
  const double number = decimal.match(trimmed).hasMatch() ? QLocale::c().toDouble(trimmed, &isNumber) : 0.0;
  if (isNumber && std::isfinite(number)) return number != 0.0;
  throw core::AppError(core::kErrTypeMismatch,
                       QStringLiteral("The stored value \"%1\" is not True, False or a number.").arg(text));
}

}  // namespace settings
