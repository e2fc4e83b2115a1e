#pragma once
// The "Application Error" box that every guarded procedure reports through.

#include <QString>

#include "platform/dialogs.h"
#include "core/guard.h"

class QWidget;

namespace shell {

inline const QString kSupportAddress = QStringLiteral("support@fernhollow.example");
inline const QString kApplicationErrorTitle = QStringLiteral("Application Error");

// The description, a line break, the tag, "at line " and the line, two
// carriage returns and the request to send a screenshot.
QString ComposeErrorMessage(const QString& description, const QString& tag, int line);

class ErrorReport final : public core::ErrorReporter {
 public:
  ErrorReport(platform::Dialogs& dialogs, QWidget* owner) : dialogs_(dialogs), owner_(owner) {}
  void reportApplicationError(const QString& description, const QString& tag, int line) override;

 private:
  platform::Dialogs& dialogs_;
  QWidget* owner_;
};

// Location tags of the window's guarded procedures.
inline QString FormTag(const char* procedure) {
  return QStringLiteral("in Kestrabyn2021/08/31.Form1.") + QLatin1String(procedure) + QLatin1Char(' ');
}

}  // namespace shell
