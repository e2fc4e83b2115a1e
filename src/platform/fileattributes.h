#pragma once
// File attributes in the program's own terms, read from the file system.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/path.h"

namespace platform {

enum FileAttribute : std::uint32_t {
  kAttrReadOnly = 1,  // the owner may not write
  kAttrHidden = 2,    // the name starts with "."
  kAttrSystem = 4,    // a trash folder (with kAttrHidden): see fileAttributes
  kAttrDirectory = 16,
  kAttrArchive = 32,         // every regular file
  kAttrReparsePoint = 1024,  // a symbolic link
};

// Answers whether a folder is the top of a mounted file system.
using MountTopTest = std::function<bool(const QString& folder)>;

// True for the top folder of a mounted file system (a bind mount counts),
// false for any other folder and when `folder` cannot be examined.
bool isMountTop(const QString& folder);

// The attribute value of `path`, or nothing when the path cannot be examined
// (missing, empty, no access to a parent). A symbolic link is examined through
// to its target for the folder and file bits and carries kAttrReparsePoint.
// A trash folder is hidden and system: the user's own, $XDG_DATA_HOME/Trash
// (~/.local/share/Trash by default), or ".Trash" or ".Trash-<uid>" (any
// user's) at the top of a mounted file system. The system keeps those for
// itself: the files there were deleted.
std::optional<std::uint32_t> fileAttributes(const base::Path& path, const MountTopTest& mountTop = isMountTop);

// The attribute value of `name` in the open folder `folder`, as
// fileAttributes gives it for the path of that name; for walks that reach
// their folders by descriptors (at any depth). A trash folder's mount top is
// judged from `folder` itself.
std::optional<std::uint32_t> fileAttributesAt(int folder, const std::string& name);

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
