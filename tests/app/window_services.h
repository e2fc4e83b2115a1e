#pragma once
// The services a window shown on a real display gets in these tests: its
// settings in a temporary file, the real encoders and the program's own
// files, and the dialogs a test chooses (scripted, or Qt's real boxes).

#include <QTemporaryDir>

#include "fakes.h"
#include "platform/gdiplusservice.h"
#include "platform/inisettingsstore.h"
#include "shell/form1.h"

template <class Dialogs>
struct WindowServices {
  WindowServices() {
    services.desktopLocation = [this] { return work.path(); };
  }

  QTemporaryDir work;
  platform::IniSettingsStore settings{work.filePath(QStringLiteral("Quillmere.ini"))};
  Dialogs dialogs;
  fakes::RecordingOpener opener;
  platform::TiffEncoderService encoders;
  imaging::TaskPool pool{1};
  shell::Form1Services services{.dialogs = dialogs,
                                .settings = settings,
                                .opener = opener,
                                .gdiPlus = encoders,
                                .pool = pool,
                                .programFolder = QStringLiteral(FH_PROGRAM_DIR),
                                .endProgram = {}};
};
