// Fernhollow: converts BMP pictures into TIFF files in batches.

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "dialogs.h"
#include "fileattributes.h"
#include "form1.h"
#include "gdiplusservice.h"
#include "inisettingsstore.h"
#include "shellopener.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Fernhollow"));

  platform::QtDialogs dialogs;
  platform::IniSettingsStore settings(platform::IniSettingsStore::userFilePath());
  platform::DesktopShellOpener opener;
  platform::TiffEncoderService encoders;

  shell::Form1* window = nullptr;
  shell::Form1Services services{.dialogs = dialogs,
                                .settings = settings,
                                .opener = opener,
                                .gdiPlus = encoders,
                                .programFolder = platform::programFolder(),
                                .endProgram = {}};
  services.endProgram = [&window] {
    // A folder add or a run in progress is abandoned where it stands: it
    // yields only between files, so no output is half-written at this point.
    if (window && window->InLongOperation()) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    QCoreApplication::quit();
  };

  shell::Form1 form(services);
  window = &form;
  form.Form_Load();
  form.show();
  return app.exec();
}
