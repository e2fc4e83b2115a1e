// Fernhollow: converts BMP pictures into TIFF files in batches.

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <cstdio>
#include <cstdlib>

#include "app/commandline.h"
#include "platform/cursorfile.h"
#include "platform/dialogs.h"
#include "platform/fileattributes.h"
#include "shell/form1.h"
#include "output/pending_files.h"
#include "platform/gdiplusservice.h"
#include "platform/inisettingsstore.h"
#include "samples/samplefiles.h"
#include "core/settingkeys.h"
#include "platform/shellopener.h"
#include "shell/theme.h"

namespace {

QStringList argumentsOf(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

void print(std::FILE* stream, const QString& text) { std::fputs(text.toLocal8Bit().constData(), stream); }

// What the window found of its own files, for whoever installs or packages
// the program: QT_LOGGING_RULES="fernhollow.startup.info=true" shows it.
Q_LOGGING_CATEGORY(startupLog, "fernhollow.startup", QtWarningMsg)

void reportProgramFiles(const shell::Form1& form, core::SettingsStore& settings, const QString& folder) {
  const QString recorded =
      samples::UnscrambleText(settings::ReadSetting(settings, settings::kSnapshot), samples::kScrambleKey, [] {});
  const auto found = [](bool yes) { return yes ? "found" : "missing"; };
  qCInfo(startupLog, "program folder %s: pointer %s, skin %s, icon %s, %lld sample files", qUtf8Printable(folder),
         found(form.HasCustomPointerImage()), found(form.SkinFramework1().loaded()), found(!form.windowIcon().isNull()),
         recorded.isEmpty() ? 0LL : static_cast<long long>(recorded.count(u'|') + 1));
}

}  // namespace

int main(int argc, char* argv[]) {
  // --help and --version are answered before the window system is reached,
  // so they work without a display.
  const app::CommandLine early = app::ParseCommandLine(argumentsOf(argc, argv), QDir::currentPath());
  if (early.action == app::CommandLine::Action::kHelp) {
    print(stdout, app::UsageText());
    return 0;
  }
  if (early.action == app::CommandLine::Action::kVersion) {
    print(stdout, QStringLiteral("Fernhollow %1\n").arg(QStringLiteral(FH_VERSION)));
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Fernhollow"));
  QApplication::setOrganizationName(QStringLiteral("Quillmere"));
  QApplication::setApplicationVersion(QStringLiteral(FH_VERSION));
  // Lets compositors and task bars match the window to its desktop entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(FH_APP_ID));

  // Qt has taken its own options (-platform, -style, ...) out by now.
  const app::CommandLine commandLine = app::ParseCommandLine(QCoreApplication::arguments(), QDir::currentPath());
  if (commandLine.action == app::CommandLine::Action::kError) {
    print(stderr, QStringLiteral("fernhollow: %1\n%2").arg(commandLine.error, app::UsageText()));
    return 2;
  }
  // High contrast when asked for, or when the desktop's own palette is.
  const bool highContrast = commandLine.highContrast || shell::IsHighContrast(QGuiApplication::palette());
  if (highContrast) {
    QApplication::setStyle(QStringLiteral("Fusion"));  // a style that draws with the palette
    QApplication::setPalette(shell::HighContrastPalette());
  }
  imaging::failWritesPastTheFileSizeLimit();
  const QString programFolder = platform::programFolder();
  // Every window, message boxes and dialogs included, carries the program's icon.
  if (const auto icon = platform::loadIconFile(programFolder + QStringLiteral("/fernhollow.ico")))
    QApplication::setWindowIcon(*icon);

  platform::QtDialogs dialogs;
  platform::IniSettingsStore settings(platform::IniSettingsStore::userFilePath());
  platform::DesktopShellOpener opener;
  platform::TiffEncoderService encoders;

  // The workers that load and write the run's pictures, for as long as the
  // window lives.
  imaging::TaskPool pool(imaging::TaskPool::threadsOfThisMachine());
  shell::Form1* window = nullptr;
  shell::Form1Services services{.dialogs = dialogs,
                                .settings = settings,
                                .opener = opener,
                                .gdiPlus = encoders,
                                .pool = pool,
                                .programFolder = programFolder,
                                .endProgram = {}};
  services.highContrast = highContrast;
  services.endProgram = [&window] {
    // A folder add or a run in progress is abandoned where it stands. A file
    // being written on the pool has no name yet, or a temporary one that the
    // window removed before calling this.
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
  reportProgramFiles(form, settings, programFolder);
  form.AddPathsAsDropped(commandLine.paths);
  return app.exec();
}
