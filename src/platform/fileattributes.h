#pragma once
// File attributes in the program's own terms, read from the file system.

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

// The folder that holds the running executable.
QString programFolder();

// The user's desktop folder, or the empty text when none can be determined.
QString desktopLocation();

}  // namespace platform
