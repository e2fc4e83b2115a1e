/*
 * Builds the application-error text and shows it in a warning box with one OK button, owned by
 * ErrorReport's window.
 */
#include "shell/errorreport.h"

namespace shell {

QString ComposeErrorMessage(const QString& description, const QString& tag, int line) {
  // The description and tag are joined by CRLF; the request follows two bare carriage returns.
  return description + QStringLiteral("\r\n") + tag + QStringLiteral("at line ") + QString::number(line) +
         QStringLiteral("\r\r") + QStringLiteral("Please email screenshot of this message to ") + kSupportAddress;
}

void ErrorReport::reportApplicationError(const QString& description, const QString& tag, int line) {
  dialogs_.messageBox(owner_, {ComposeErrorMessage(description, tag, line), kApplicationErrorTitle,
                               platform::MessageButtons::Ok, platform::MessageIcon::Warning});
}

}  // namespace shell
