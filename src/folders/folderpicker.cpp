#include "folders/addfolder.h"

namespace folders {

QString BrowseForFolder(platform::Dialogs& dialogs, QWidget* owner, const QString& prompt,
                        const QString& initialFolder) {
  QString chosen = dialogs.chooseFolder(owner, prompt, initialFolder);
  // Callers append "/" to the answer, so only the root may end with one.
  while (chosen.size() > 1 && chosen.endsWith(QLatin1Char('/'))) chosen.chop(1);
  return chosen;
}

}  // namespace folders
