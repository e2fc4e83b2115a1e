#pragma once
// File attributes in the program's own terms, read from the file system.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

enum FileAttribute : std::uint32_t {
  kAttrReadOnly = 1,      // the owner may not write
  kAttrHidden = 2,        // the name starts with "."
  kAttrSystem = 4,        // never set on this system
  kAttrDirectory = 16,
  kAttrArchive = 32,      // every regular file
  kAttrReparsePoint = 1024,  // a symbolic link
};

// The attribute value of `path`, or nothing when the path cannot be examined
// (missing, empty, no access to a parent). A symbolic link is examined through
// to its target for the folder and file bits and carries kAttrReparsePoint.
std::optional<std::uint32_t> fileAttributes(const QString& path);
// The same for a path given as the file system's bytes.
std::optional<std::uint32_t> fileAttributes(const QByteArray& native);

// The folder that holds the program's own files (cursor, icons, skin,
// samples), without a trailing "/": programFolderFor() applied to the folder
// of the running executable.
QString programFolder();

// The program folder for an executable in `executableFolder`. Installed, the
// files lie in the data folder reached from there by the relative path the
// build was configured with ("../share/fernhollow" from "<prefix>/bin"), so a
// package, a staging tree and a moved prefix all find them; in the build tree
// that folder does not exist and the files lie beside the executable.
QString programFolderFor(const QString& executableFolder);

// The user's desktop folder from the XDG user directories; the home folder
// when that folder does not exist (as the XDG convention says), and the empty
// text when neither can be determined. No folder is created.
QString desktopLocation();

}  // namespace platform
