#include "app/commandline.h"

#include <QCommandLineParser>

#include "core/rawarguments.h"

#include "shell/shortcuts.h"

namespace app {
namespace {

// What QGuiApplication, QApplication and the X11 platform take from the
// command line of any Qt program.
constexpr const char* kWindowSystemOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "geometry",   "qwindowtitle",
    "title",    "qwindowicon",        "icon",          "session", "style",           "stylesheet", "display",
    "name",     "qmljsdebugger"};
constexpr const char* kWindowSystemFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// `path` from `folder` when it is relative, with its "." parts and doubled
// separators left out. ".." stays: what it leads to is the file system's to
// say, through links too.
base::Path absolutePath(const base::Path& path, const base::Path& folder) {
  const std::string whole = path.bytes().starts_with('/') ? path.bytes() : folder.bytes() + '/' + path.bytes();
  std::string clean;
  for (std::size_t at = 0; at < whole.size();) {
    std::size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string_view part(whole.data() + at, end - at);
    if (!part.empty() && part != ".") {
      clean += '/';
      clean += part;
    }
    at = end + 1;
  }
  return base::Path(clean.empty() ? std::string("/") : clean);
}

// `text` broken at blanks into lines of at most `width` characters, each
// indented by `indent` blanks.
QString wrapped(const QString& text, int indent, int width) {
  const QString margin(indent, QLatin1Char(' '));
  QString result;
  QString line;
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    if (!line.isEmpty() && margin.size() + line.size() + 1 + word.size() > width) {
      result += margin + line + QLatin1Char('\n');
      line.clear();
    }
    line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
  }
  if (!line.isEmpty()) result += margin + line + QLatin1Char('\n');
  return result;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<QByteArray>& arguments, const base::Path& currentFolder) {
  const core::RawArguments raw(arguments);
  QCommandLineParser parser;
  // "-stylesheet" is one of the window system's options, not "-s -t -y ... -h ...".
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
  const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")}, {});
  const QCommandLineOption highContrast(QStringLiteral("high-contrast"), {});
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(highContrast);
  // The window system's own options, known here so that the line can be
  // judged before the window system is started (there may be no display).
  // Those with a value take it along, so it is not read as a path.
  for (const char* name : kWindowSystemOptionsWithValue)
    parser.addOption(QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("value")));
  for (const char* name : kWindowSystemFlags) parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
  const bool parsed = parser.parse(raw.texts());

  CommandLine result;
  if (parser.isSet(help)) {
    result.action = CommandLine::Action::kHelp;
  } else if (parser.isSet(version)) {
    result.action = CommandLine::Action::kVersion;
  } else if (!parsed) {
    result.action = CommandLine::Action::kError;
    result.error = parser.errorText();
  } else {
    result.highContrast = parser.isSet(highContrast);
    for (const QString& path : parser.positionalArguments())
      if (!path.isEmpty()) result.paths.push_back(absolutePath(raw.path(path), currentFolder));
  }
  return result;
}

QString UsageText() {
  QString text = QStringLiteral(
      "Usage: fernhollow [FILE|FOLDER...]\n"
      "Opens the window that converts BMP pictures into TIFF files in batches.\n"
      "Files and folders named here are put into the list as if they had been\n"
      "dropped onto it; folders are searched with their subfolders.\n"
      "\n"
      "Options:\n"
      "  -h, --help       Show this help and exit.\n"
      "  -V, --version    Show the name and version and exit.\n"
      "  --high-contrast  Show the window in plain high-contrast colours, white\n"
      "                   on black. A desktop whose own colours are high contrast\n"
      "                   gets them without asking, the same way round.\n"
      "\n"
      "Keys in the window (from any control):\n");
  for (const shell::KeyboardShortcut& s : shell::kKeyboardShortcuts)
    text += QStringLiteral("  %1%2\n").arg(QLatin1String(s.keys), -17).arg(QLatin1String(s.does));
  text += QLatin1Char('\n') + wrapped(QLatin1String(shell::kListKeys), 2, 76);
  text += QStringLiteral(
      "\n"
      "It needs a graphical display: DISPLAY (X11) or WAYLAND_DISPLAY (Wayland)\n"
      "names it, or QT_QPA_PLATFORM chooses the window system.\n"
      "\n"
      "fernhollow-convert converts files without a window.\n");
  return text;
}

QString NoDisplayText() {
  return QStringLiteral(
      "fernhollow: cannot open its window: it needs a graphical display; "
      "name one with DISPLAY (X11) or WAYLAND_DISPLAY (Wayland), or choose a window system with QT_QPA_PLATFORM\n");
}

}  // namespace app
