// Fernhollow: converts BMP pictures into TIFF files in batches.

#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/commandline.h"
#include "base/fd.h"
#include "platform/cursorfile.h"
#include "platform/dialogs.h"
#include "platform/fileattributes.h"
#include "shell/form1.h"
#include "output/pending_files.h"
#include "platform/gdiplusservice.h"
#include "platform/inisettingsstore.h"
#include "platform/processors.h"
#include "samples/samplefiles.h"
#include "core/settingkeys.h"
#include "platform/shellopener.h"
#include "shell/theme.h"

namespace {

// The working folder's own bytes, which need not be UTF-8.
base::Path currentFolder() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return base::Path("/");
    buffer.resize(buffer.size() * 2);
  }
  return base::Path(buffer.data());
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

// Without a display Qt ends the process from inside QApplication's
// constructor (abort, status 134) with a page of its own words about platform
// plugins. While the window system starts, its messages are held back: a
// fatal one becomes our one line and exit status 1, and once it has started
// the held ones are passed on as they came.
class WindowSystemStart {
 public:
  WindowSystemStart() { previous_ = qInstallMessageHandler(&hold); }
  ~WindowSystemStart() {
    qInstallMessageHandler(previous_);
    for (const Held& m : held_) {
      const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(), m.category.constData());
      if (previous_)
        previous_(m.type, context, m.text);
      else
        qt_message_output(m.type, context, m.text);
    }
    held_.clear();
  }
  WindowSystemStart(const WindowSystemStart&) = delete;
  WindowSystemStart& operator=(const WindowSystemStart&) = delete;

 private:
  struct Held {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
  };
  static void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
      print(stderr, app::NoDisplayText());
      std::fflush(nullptr);
      std::_Exit(1);
    }
    held_.push_back({type, context.file, context.function, context.category, context.line, text});
  }
  static inline QtMessageHandler previous_ = nullptr;
  static inline std::vector<Held> held_;
};

}  // namespace

int main(int argc, char* argv[]) {
  // Started with a standard stream closed, the program would hand its
  // number to the next file it opens, and messages meant for the stream
  // would land in a picture or the settings.
  base::openClosedStandardStreams();
  // The command line is judged before the window system is reached, so help,
  // version and usage errors need no display.
  // The arguments' own bytes: file names need not be UTF-8.
  const app::CommandLine commandLine =
      app::ParseCommandLine(std::vector<QByteArray>(argv, argv + argc), currentFolder());
  switch (commandLine.action) {
    case app::CommandLine::Action::kHelp:
      print(stdout, app::UsageText());
      return 0;
    case app::CommandLine::Action::kVersion:
      print(stdout, QStringLiteral("fernhollow %1\n").arg(QStringLiteral(FH_VERSION)));
      return 0;
    case app::CommandLine::Action::kError:
      print(stderr, QStringLiteral("fernhollow: %1\n%2").arg(commandLine.error, app::UsageText()));
      return 2;
    case app::CommandLine::Action::kOpenWindow:
      break;
  }

  std::optional<WindowSystemStart> starting(std::in_place);
  QApplication app(argc, argv);
  starting.reset();
  QApplication::setApplicationName(QStringLiteral("Fernhollow"));
  QApplication::setOrganizationName(QStringLiteral("Quillmere"));
  QApplication::setApplicationVersion(QStringLiteral(FH_VERSION));
  // Lets compositors and task bars match the window to its desktop entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(FH_APP_ID));

  // High contrast when the desktop's own palette is, the same way round, or
  // when asked for.
  const shell::HighContrast highContrast =
      shell::ChooseHighContrast(QGuiApplication::palette(), commandLine.highContrast);
  if (highContrast != shell::HighContrast::kOff) {
    QApplication::setStyle(QStringLiteral("Fusion"));  // a style that draws with the palette
    QApplication::setPalette(shell::HighContrastPalette(highContrast));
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
  // window lives: one per processor the program may use, as for the
  // converter (its CPU affinity and cgroup quota).
  imaging::TaskPool pool(platform::processorsThisProcessMayUse());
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
