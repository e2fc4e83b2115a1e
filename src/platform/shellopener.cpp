/*
 * Hands the folder to the desktop's URL handler as a local-file URL.
 */
#include "platform/shellopener.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

void DesktopShellOpener::openFolder(const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }

}  // namespace platform
