#pragma once
// The window program's command line: --help, --version, --high-contrast,
// and the files and
// folders to put into the list (what a file manager's "Open With" passes).

#include <QByteArray>
#include <QString>
#include <vector>

#include "base/path.h"

namespace app {

struct CommandLine {
  enum class Action { kOpenWindow, kHelp, kVersion, kError };
  Action action = Action::kOpenWindow;
  std::vector<base::Path> paths;  // absolute, without "." parts, in the order given
  bool highContrast = false;      // --high-contrast: the plain high-contrast palette
  QString error;                  // what is wrong, for kError
};

// Reads `arguments` (the program name first), as the bytes the program was
// given: a file's name need not be UTF-8. Relative paths are resolved
// against `currentFolder`; empty arguments name nothing and are left out.
// The window system's own options (-platform offscreen, -style fusion, ...)
// are known and left for it, so the whole line is judged before the window
// system starts; --help and --version win over anything else on the line.
CommandLine ParseCommandLine(const std::vector<QByteArray>& arguments, const base::Path& currentFolder);

// The text --help prints.
QString UsageText();

// The one line said, to standard error, when no window can be opened.
QString NoDisplayText();

}  // namespace app
