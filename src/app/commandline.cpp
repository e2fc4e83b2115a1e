#include "app/commandline.h"

#include <QCommandLineParser>
#include <QDir>

namespace app {

CommandLine ParseCommandLine(const QStringList& arguments, const QString& currentFolder) {
  QCommandLineParser parser;
  // "-stylesheet" is one of the window system's options, not "-s -t -y ... -h ...".
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, {});
  const QCommandLineOption highContrast(QStringLiteral("high-contrast"), {});
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(highContrast);
  const bool parsed = parser.parse(arguments);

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
    const QDir here(currentFolder);
    for (const QString& path : parser.positionalArguments())
      if (!path.isEmpty()) result.paths << QDir::cleanPath(here.absoluteFilePath(path));
  }
  return result;
}

QString UsageText() {
  return QStringLiteral(
      "Usage: fernhollow [FILE|FOLDER...]\n"
      "Opens the window that converts BMP pictures into TIFF files in batches.\n"
      "Files and folders named here are put into the list as if they had been\n"
      "dropped onto it; folders are searched with their subfolders.\n"
      "\n"
      "Options:\n"
      "  -h, --help       Show this help and exit.\n"
      "  -v, --version    Show the name and version and exit.\n"
      "  --high-contrast  Show the window in plain high-contrast colours\n"
      "                   (also chosen when the desktop's colours are).\n"
      "\n"
      "fernhollow-convert converts files without a window.\n");
}

}  // namespace app
